// A temporary folder for one test, removed with everything in it afterwards, and the
// UTF-8 to wide conversion that tests use to name files in it.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

// UTF-8 to wide text (UTF-32), for the paths tests pass to wide-path interfaces.
inline std::wstring widen(const std::string& utf8) {
    std::wstring out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k) cp = cp << 6 | (utf8[i + k] & 0x3F);
        out.push_back(static_cast<wchar_t>(cp));
        i += 1 + extra;
    }
    return out;
}

class temp_folder {
  public:
    temp_folder() {
        char name[] = "/tmp/rec_test_XXXXXX";
        if (mkdtemp(name) == nullptr) throw std::runtime_error("no temporary folder");
        path_ = name;
    }
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
    ~temp_folder() {
        const std::string command = "rm -rf '" + path_ + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "left %s\n", path_.c_str());
    }
    const std::string& path() const { return path_; }

    // Writes `bytes` to name inside the folder; returns the full path.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string full = path_ + "/" + name;
        FILE* f = std::fopen(full.c_str(), "wb");
        if (f == nullptr) throw std::runtime_error("cannot write " + full);
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return full;
    }

  private:
    std::string path_;
};
