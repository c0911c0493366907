// ffprobe and ffmpeg as the oracle for written media files, and a scratch folder.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace media_probe {

inline std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The command's standard output; its standard error is dropped.
inline std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

inline std::vector<uint8_t> run_bytes(const std::string& command) {
    const std::string s = run(command);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// One ffprobe entry of the first video stream, e.g. "codec_name", "nb_read_frames".
inline std::string stream_entry(const std::string& path, const std::string& entry) {
    std::string s =
        run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=" + entry +
            " -of default=nw=1:nk=1 " + quoted(path));
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

inline std::string format_entry(const std::string& path, const std::string& entry) {
    std::string s = run("ffprobe -v error -show_entries format=" + entry +
                        " -of default=nw=1:nk=1 " + quoted(path));
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

inline int frame_count(const std::string& path) {
    const std::string s = stream_entry(path, "nb_read_frames");
    return s.empty() || s == "N/A" ? -1 : std::atoi(s.c_str());
}

// Every frame decoded to planar 8-bit at its own size in the given format.
inline std::vector<uint8_t> decode_raw(const std::string& path, const char* pix_fmt) {
    return run_bytes(std::string("ffmpeg -v error -i ") + quoted(path) + " -f rawvideo -pix_fmt " +
                     pix_fmt + " -");
}

inline double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / double(n);
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

struct scratch_dir {
    std::filesystem::path path;
    scratch_dir() {
        char name[] = "/tmp/rc_media_XXXXXX";
        path = mkdtemp(name);
    }
    ~scratch_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// Lowers the process's file size limit for its lifetime; SIGXFSZ is ignored so that the
// write fails instead of the process dying.
struct file_size_limit {
    rlimit saved{};
    explicit file_size_limit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit lower = saved;
        lower.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~file_size_limit() { setrlimit(RLIMIT_FSIZE, &saved); }
};

// Where the top-level box of that type starts in a QuickTime or MP4 file, -1 if none: a
// movie's index ("moov") is written last, by the trailer.
inline long long box_offset(const std::string& path, const char type[5]) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    long long at = 0, found = -1;
    unsigned char head[16];
    while (found < 0 && std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 &&
           std::fread(head, 1, 8, f) == 8) {
        unsigned long long size =
            (unsigned long long)head[0] << 24 | head[1] << 16 | head[2] << 8 | head[3];
        if (size == 1) {
            if (std::fread(head + 8, 1, 8, f) != 8) break;
            size = 0;
            for (int i = 8; i < 16; ++i) size = size << 8 | head[i];
        }
        if (std::string(reinterpret_cast<char*>(head + 4), 4) == type) found = at;
        if (size < 8) break;
        at += static_cast<long long>(size);
    }
    std::fclose(f);
    return found;
}

}  // namespace media_probe
