// The file reader on glibc stdio: buffered reads with a 256 KiB buffer, 64-bit
// offsets, and an offset tracked beside the stream that always equals its position.
// No lock: one thread at a time.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "recordings/i_fileio.h"

class FileMacIO : public i_fileio {
  public:
    FileMacIO() = default;
    FileMacIO(const FileMacIO&) = delete;
    FileMacIO& operator=(const FileMacIO&) = delete;
    ~FileMacIO() override;

    int open_read_write(const std::wstring& path) override;
    int open(const std::wstring& path, int a, int b, int c, int d) override;
    int set_option() override;
    int open_direct(const std::wstring& path) override;
    int close() override;
    int64_t read(void* buffer, int64_t count) override;
    int64_t write(const void* buffer, int64_t count) override;
    int rewind() override;
    int seek_to_end() override;
    int seek(int origin, int64_t offset) override;
    int64_t size() override;
    int64_t tell() override;
    int is_open() override;
    int open_checked(const std::wstring& path) override;
    int close_handle() override;
    void reserved_17() override {}
    void clear_flag() override;
    void set_value(int value) override;
    int get_value() override;
    void reserved_21() override {}
    void reserved_22() override {}
    int get_state() override;
    void reserved_24() override {}

  private:
    int open_mode(const std::wstring& path, const char* mode);

    uint32_t direct_ = 0;  // set, never read: payload reads are not sector-aligned
    FILE* file_ = nullptr;
    std::string path_;  // UTF-8 form of the last path given to an open
    int64_t offset_ = 0;
    uint32_t state_ = 0;
    uint32_t flag_ = 0;
    int value_ = 0;
    std::vector<char> buffer_;  // the stream's buffer; lives as long as the stream
};
