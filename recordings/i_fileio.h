// The file-reader interface through which the recorded-file sources touch files.
// The slot order is fixed; operations that answer true or false return 1 or 0.
// A reader has no lock: one thread at a time uses it.
#pragma once

#include <cstdint>
#include <string>

class i_fileio {
  public:
    virtual ~i_fileio() = default;

    virtual int open_read_write(const std::wstring& path) = 0;
    // The four numbers are the callers' open options; the stdio reader ignores them.
    virtual int open(const std::wstring& path, int a, int b, int c, int d) = 0;
    virtual int set_option() = 0;
    virtual int open_direct(const std::wstring& path) = 0;
    virtual int close() = 0;
    // Bytes read (0 when closed, on error or for a count <= 0).
    virtual int64_t read(void* buffer, int64_t count) = 0;
    virtual int64_t write(const void* buffer, int64_t count) = 0;
    virtual int rewind() = 0;
    virtual int seek_to_end() = 0;
    // origin 0: from the start, 1: from the tracked offset, 2: from the end.
    virtual int seek(int origin, int64_t offset) = 0;
    virtual int64_t size() = 0;
    virtual int64_t tell() = 0;
    virtual int is_open() = 0;
    virtual int open_checked(const std::wstring& path) = 0;
    virtual int close_handle() = 0;
    virtual void reserved_17() = 0;
    virtual void clear_flag() = 0;
    virtual void set_value(int value) = 0;
    virtual int get_value() = 0;
    virtual void reserved_21() = 0;
    virtual void reserved_22() = 0;
    virtual int get_state() = 0;
    virtual void reserved_24() = 0;
};

// Kinds 0 and 1 both make a FileMacIO; another kind makes nothing and returns false.
bool create_fileio(i_fileio** out, int kind);
// Destroys *p when not null; does not clear *p.
bool release_fileio(i_fileio** p);
