// A time-table file on any bytes: its record limit and count, then the day table and
// month mask over its records, every write inside the 24,000-byte table.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/records.h"
#include "recordings/txf_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < txf::kTableHeaderBytes) return 0;
    const int64_t file_size = int64_t(size);
    const int64_t valid = txf::valid_length(file_size, size >= 56 ? data + size - 56 : nullptr);
    const int64_t limit = txf::table_record_limit(data, file_size, valid);
    if (limit < 0) std::abort();
    const size_t available = (size - txf::kTableHeaderBytes) / txf::kTableRecordBytes;
    const size_t whole = std::min<size_t>(size_t(limit), available) * txf::kTableRecordBytes;
    const uint8_t* records = data + txf::kTableHeaderBytes;
    const size_t count = txf::count_table_records(records, whole);
    if (count * txf::kTableRecordBytes > whole) std::abort();

    // Exactly the table's size on the heap, so a write past it is an ASan report.
    std::vector<uint8_t> table(kDayTableBytes, 0);
    const int day = count > 0 ? int(PACKED_DATETIME::from_bytes(records).date()) : 20240229;
    txf::fill_day_from_records(day, records, count, table.data());
    for (size_t c = 0; c < kMaxChannels; ++c) {
        for (size_t m = kMinutesPerDay; m < kDayTableRow; ++m)
            if (table[c * kDayTableRow + m] != 0) std::abort();
    }
    if (count >= 2) {
        const frame_time first = PACKED_DATETIME::from_bytes(records).to_local_time();
        const frame_time last =
            PACKED_DATETIME::from_bytes(records + txf::kTableRecordBytes).to_local_time();
        (void)txf::month_mask(day / 100 * 100, first, last);
        std::vector<uint8_t> span(kDayTableBytes, 0);
        txf::fill_day_from_span(day, first, last, span.data());
    }
    return 0;
}
