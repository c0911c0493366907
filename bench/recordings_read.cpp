// Forward walk of a written 16-channel recording (25 fps, random payloads of 4-40 KB,
// one audio channel, about 256 MiB in four segments) through create_source(..., 4) to
// a counting receiver, against plain 1 MiB freads of the same files in the same run;
// warm, best of three. Then the cost of one month-mask and one day-table call on a
// recording of 100 segments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/factories.h"
#include "measures.h"
#include "recordings/c_talvex_file.h"
#include "recordings/recordings_kinds.h"

namespace {

// mkdtemp replaces the six X's in place, so the name has to be a writable array. The folder stays
// until main removes it at the end.
std::string make_folder() {
    char name[] = "/tmp/recordings_read_XXXXXX";
    if (mkdtemp(name) == nullptr) std::exit(1);
    return name;
}

// The single quotes let the shell pass the spec's JSON double quotes through unchanged, so neither
// the folder nor the spec may hold a single quote. A writer that fails ends the program, as there
// would be nothing to measure.
void write_recording(const std::string& folder, const std::string& spec) {
    const std::string command = std::string("python3 '") + RC_SOURCE_DIR +
                                "/tests/peers/txf_writer.py' --out '" + folder + "' --spec '" +
                                spec + "'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "the writer failed\n");
        std::exit(1);
    }
}

std::string channels16() {
    std::string out;
    for (int c = 0; c < 16; ++c)
        out += std::string(c ? ", " : "") + R"({"channel": )" + std::to_string(c) + "}";
    return out;
}

// Returns CPU seconds, not elapsed time, and sets bytes to the total size of the files, starting
// from zero on each call. The buffer is allocated before the clock starts.
double plain_read(const std::vector<std::string>& files, uint64_t& bytes) {
    std::vector<char> buffer(1 << 20);
    const double start = cpu_seconds();
    bytes = 0;
    for (const auto& name : files) {
        FILE* f = std::fopen(name.c_str(), "rb");
        if (f == nullptr) std::exit(1);
        size_t got = 0;
        while ((got = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) bytes += got;
        std::fclose(f);
    }
    return cpu_seconds() - start;
}

// Returns the CPU time of the whole process from open to the end of the reading, so work on other
// threads counts and waiting costs almost nothing. Both counters restart here: frames counts video
// only, while payload sums video and audio. The callbacks write through references to the caller's
// variables.
double walk(const std::string& first, uint64_t& frames, uint64_t& payload) {
    i_source* source = nullptr;
    create_source(&source, SOURCE_SEGMENT_FILES);
    auto* file = dynamic_cast<c_talvex_file*>(source);
    frames = payload = 0;
    source->set_video_callback([&](_S_READ_V_STREAM* v) {
        ++frames;
        payload += uint64_t(v->length);
    });
    source->set_audio_callback([&](_S_READ_A_STREAM* a) { payload += uint64_t(a->length); });
    source->initialize();
    _S_CONNECT_INFO info;
    // Widens byte by byte, which is enough for the ASCII paths main builds.
    info.address = std::wstring(first.begin(), first.end());
    const double start = cpu_seconds();
    if (!source->open(&info)) std::exit(1);
    source->open_audio(1);
    // Sixteen set bits, one for each of the channels 0 to 15 that channels16 writes.
    source->open_video(0xFFFF);
    file->wait_reader_end(std::chrono::minutes(5));
    const double used = cpu_seconds() - start;
    release_source(&source);
    return used;
}

}  // namespace

int main() {
    register_recordings_kinds();
    const std::string folder = make_folder();
    std::printf("writing the recording...\n");
    std::string segments;
    std::vector<std::string> files;
    // Segment s starts at 10 + s o'clock; its 200 frames at 40 ms last 8 seconds, so the recording
    // has long gaps between segments.
    for (int s = 0; s < 4; ++s) {
        const std::string name = "bench_0" + std::to_string(s) + ".TXF";
        segments += std::string(s ? ", " : "") + R"({"name": ")" + name +
                    R"(", "frames": 200, "interval_ms": 40, "start": [2024, 2, 29, )" +
                    std::to_string(10 + s) + ", 0, 0, 0]}";
        files.push_back(folder + "/" + name);
    }
    write_recording(folder,
                    R"({"media": "random", "random_bytes": [4000, 40000], "gop": 25,
        "clip_frames": 60, "channels": [)" +
                        channels16() +
                        R"(], "audio": {"audio_channel": 0, "host": 0, "every": 1, "bytes": 320},
        "segments": [)" +
                        segments + "]}");

    uint64_t bytes = 0, frames = 0, payload = 0;
    plain_read(files, bytes);  // warm the page cache
    double best_plain = 1e9, best_walk = 1e9;
    // Alternating the two reads exposes both to the same conditions, and the minimum drops runs
    // disturbed by other load. The walk is given the first file only. Its counters hold the last
    // run, not a sum.
    for (int run = 0; run < 3; ++run) {
        best_plain = std::min(best_plain, plain_read(files, bytes));
        best_walk = std::min(best_walk, walk(files.front(), frames, payload));
    }
    const double mb = double(bytes) / (1 << 20);
    std::printf("recording: %.1f MiB, %llu frames, %.1f MiB of payloads delivered\n", mb,
                static_cast<unsigned long long>(frames), double(payload) / (1 << 20));
    std::printf("plain 1 MiB freads: %.3f CPU s, %.0f MB per CPU s\n", best_plain, mb / best_plain);
    std::printf("forward walk:       %.3f CPU s, %.0f MB per CPU s\n", best_walk, mb / best_walk);
    std::printf("ratio walk/plain: %.2f (goal <= 3)\n", best_walk / best_plain);

    // Calendar calls on 100 segments.
    const std::string small = make_folder();
    std::string hundred;
    // Four segments a day, at 0, 5, 10 and 15 o'clock: s = 0 falls on February 1 at 0:00, s = 99
    // on February 25 at 15:00.
    for (int s = 0; s < 100; ++s) {
        char name[32];
        std::snprintf(name, sizeof name, "cal_%02d.TXF", s);
        hundred += std::string(s ? ", " : "") + R"({"name": ")" + name +
                   R"(", "frames": 2, "start": [2024, 2, )" + std::to_string(1 + s / 4) + ", " +
                   std::to_string(s % 4 * 5) + ", 0, 0, 0]}";
    }
    write_recording(
        small, R"({"media": "random", "random_bytes": [100, 200], "segments": [)" + hundred + "]}");
    c_talvex_file source;
    _S_CONNECT_INFO info;
    const std::string first = small + "/cal_00.TXF";
    info.address = std::wstring(first.begin(), first.end());
    if (!source.open(&info)) return 1;
    const int calls = 2000;
    double start = cpu_seconds();
    // Alternates February, which has segments, with March, which has none, so the figure is the
    // mean of both cases.
    for (int i = 0; i < calls; ++i) source.request_month_records(i % 2 ? 20240201 : 20240301);
    const double month = (cpu_seconds() - start) / calls;
    std::vector<uint8_t> table(kDayTableBytes);
    // Requested once before the clock restarts, so the loop times only the copying out of the
    // table for February 10, a day with four segments.
    source.request_day_timetable(20240210);
    start = cpu_seconds();
    for (int i = 0; i < calls; ++i) source.get_day_timetable(20240210, table.data());
    const double day = (cpu_seconds() - start) / calls;
    std::printf("100 segments: month mask %.2f us per call, day table %.2f us per call\n",
                month * 1e6, day * 1e6);
    const std::string clean = "rm -rf '" + folder + "' '" + small + "'";
    // The exit code tells whether the folders were removed; a missed ratio goal doesn't change it.
    return std::system(clean.c_str()) == 0 ? 0 : 1;
}
