// Any bytes as a segment file, through the source production runs: opened, walked
// forwards and backwards, scanned for its last time and searched. libFuzzer's timeout
// catches a walk that does not end.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "recordings/c_talvex_file.h"

namespace {
volatile uint8_t payload_sum = 0;  // every delivered byte is touched: ASan sees a bad range

std::string segment_path() {
    static const std::string path = [] {
        char name[] = "/tmp/txf_segment_fuzz_XXXXXX";
        if (mkdtemp(name) == nullptr) std::abort();
        return std::string(name) + "/seg.TXF";
    }();
    return path;
}

void wait(c_talvex_file& source) {
    if (!source.wait_reader_end(std::chrono::seconds(8))) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = segment_path();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    const std::wstring wide(path.begin(), path.end());

    frame_time t;
    (void)c_talvex_file::read_last_time(wide, t, true);
    recorded_file_settings settings;
    settings.client_code_file = "/nonexistent/pid.dat";
    c_talvex_file source(settings);
    size_t frames = 0;
    source.set_video_callback([&](_S_READ_V_STREAM* v) {
        if (v->channel < 0 || v->channel > 15 || v->length < 0 || v->length > (4 << 20))
            std::abort();
        for (int i = 0; i < v->length; ++i) payload_sum = payload_sum ^ v->data[i];
        ++frames;
    });
    source.set_audio_callback([](_S_READ_A_STREAM* a) {
        if (a->length < 0 || a->length > (4 << 20) || a->channel_mask == 0) std::abort();
    });
    source.initialize();
    _S_CONNECT_INFO info;
    info.address = wide;
    if (!source.open(&info)) return 0;
    source.open_audio(0xFFFF);
    source.open_video(0xFFFF);
    wait(source);
    source.search_play(3, 1, 0, 0, false);
    wait(source);
    source.search_play(0, 1, 20240229, 120000, false);
    wait(source);
    source.request_month_records(20240201);
    uint8_t table[kDayTableBytes];
    source.request_day_timetable(20240229);
    source.get_day_timetable(20240229, table);
    return 0;
}
