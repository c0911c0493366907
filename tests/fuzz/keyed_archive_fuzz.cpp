// The keyed-archive reader on the site list file, the drag data and the font default.
// Whatever reads must also write and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/sitelist/site_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    if (const auto sites = decodeSiteList(bytes)) {
        const auto again = decodeSiteList(encodeSiteList(*sites, nullptr));
        if (!again || again->size() != sites->size()) std::abort();
    }
    if (const auto drag = decodeDragData(bytes)) {
        if (!decodeDragData(encodeDragData(*drag->record, drag->channel))) std::abort();
    }
    (void)decodeFontArchive(bytes);
    return 0;
}
