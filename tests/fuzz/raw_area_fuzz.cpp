// Any bytes at the data start of a sparse raw area, through the source production runs:
// opened, one lap played forwards and one backwards, then stopped. libFuzzer's timeout
// catches a lap that does not end or a reader that spins.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "recordings/c_talvex_direct_file.h"

namespace {
volatile uint8_t payload_sum = 0;  // every delivered byte is touched: ASan sees a bad range

std::string area_folder;

std::string area_path() {
    static const std::string path = [] {
        char name[] = "/tmp/raw_area_fuzz_XXXXXX";
        if (mkdtemp(name) == nullptr) std::abort();
        area_folder = name;
        // The area is 2 GB long (a hole): it goes with the run.
        std::atexit([] {
            ::unlink((area_folder + "/area.raw").c_str());
            ::rmdir(area_folder.c_str());
        });
        return area_folder + "/area.raw";
    }();
    return path;
}

// The input ends the area, so a packet can end exactly at the area's end; the bytes
// before the data start stay a hole.
void write_area(const uint8_t* data, size_t size) {
    const int fd = ::open(area_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    const off_t start = off_t(c_talvex_direct_file::kDataStart);
    if (::ftruncate(fd, start + off_t(size)) != 0) std::abort();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, start + off_t(done));
        if (n <= 0) std::abort();
        done += size_t(n);
    }
    ::close(fd);
}

void one_lap(c_talvex_direct_file& source) {
    if (!source.wait_next_lap(std::chrono::seconds(8))) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    write_area(data, size);
    const std::string path = area_path();
    recorded_file_settings settings;
    settings.client_code_file = "/nonexistent/pid.dat";
    c_talvex_direct_file source(settings);
    source.set_video_callback([](_S_READ_V_STREAM* v) {
        if (v->channel < 0 || v->channel > 15 || v->length < 0 || v->length > (4 << 20))
            std::abort();
        for (int i = 0; i < v->length; ++i) payload_sum = payload_sum ^ v->data[i];
    });
    source.set_audio_callback([](_S_READ_A_STREAM* a) {
        if (a->length < 0 || a->length > (4 << 20) || a->channel_mask == 0) std::abort();
        for (int i = 0; i < a->length; ++i) payload_sum = payload_sum ^ a->data[i];
    });
    source.initialize();
    _S_CONNECT_INFO info;
    info.address = std::wstring(path.begin(), path.end());
    if (!source.open(&info)) return 0;
    source.open_audio(0xFFFF);
    source.open_video(0xFFFF);
    one_lap(source);
    source.search_play(1, 1, 0, 120000, false);
    one_lap(source);
    source.stop();
    return 0;
}
