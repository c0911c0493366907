/*
 * Reads files through a stdio stream and keeps its own count of the position, so tell() and
 * relative seeks need no call into the stream. The opens shown go through open_mode, which closes
 * the previous stream first; read and seek then advance the stream and offset_ together. Results
 * are plain numbers: a failed open or a refused seek gives 0, and write takes nothing.
 */
#include "recordings/file_mac_io.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include "core/wide_text.h"

namespace {
constexpr size_t kStreamBuffer = 256 * 1024;
constexpr int64_t kSkipByReading = 4096;
}  // namespace

FileMacIO::~FileMacIO() {
    close();
}

// The old stream is closed before anything can fail, so a failed open leaves the reader closed at
// offset 0, not on the previous file.
int FileMacIO::open_mode(const std::wstring& path, const char* mode) {
    close();
    offset_ = 0;
    if (!wide_to_utf8(path, path_)) return 0;
    file_ = std::fopen(path_.c_str(), mode);
    if (file_ == nullptr) return 0;
    // The stream borrows this memory until fclose, so buffer_ must not be resized while a file is
    // open; setvbuf has to come before the first read.
    buffer_.resize(kStreamBuffer);
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
    return 1;
}

int FileMacIO::open_read_write(const std::wstring& path) {
    return open_mode(path, "r+be");
}

int FileMacIO::open(const std::wstring& path, int, int, int, int) {
    return open_mode(path, "rbe");
}

int FileMacIO::set_option() {
    direct_ = 1;
    return 1;
}

int FileMacIO::open_direct(const std::wstring& path) {
    const int opened = open(path, 1, 1, 1, 0);
    direct_ = 1;
    return opened;
}

int FileMacIO::close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    offset_ = 0;
    return 1;
}

int64_t FileMacIO::read(void* buffer, int64_t count) {
    if (file_ == nullptr || buffer == nullptr || count <= 0) return 0;
    const size_t got = std::fread(buffer, 1, static_cast<size_t>(count), file_);
    // Counts what arrived, not what was asked for, so a short read at the end of the file keeps
    // offset_ true.
    offset_ += static_cast<int64_t>(got);
    return static_cast<int64_t>(got);
}

int64_t FileMacIO::write(const void*, int64_t) {
    return 0;
}

int FileMacIO::rewind() {
    if (file_ == nullptr) return 0;
    return seek(0, 0);
}

int FileMacIO::seek_to_end() {
    seek(2, 0);
    return 0;
}

int FileMacIO::seek(int origin, int64_t offset) {
    if (file_ == nullptr) return 0;
    int64_t base = 0;
    if (origin == 1) {
        base = offset_;
    } else if (origin == 2) {
        base = size();
    } else if (origin != 0) {
        return 0;
    }
    int64_t target = 0;
    // A sum that overflows or lands before the start is refused with the position untouched.
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return 0;
    if (target == offset_) return 1;  // already there: spare stdio its seek
    // From offset 1000, a target of 1500 reads 500 bytes into scratch; a target of 6000 is 5000
    // away and goes to fseeko.
    if (target > offset_ && target - offset_ <= kSkipByReading) {
        // A short hop forward (the padding before the next header) is read through the
        // buffer: glibc asks the kernel for the position on every fseeko.
        char scratch[kSkipByReading];
        const size_t gap = static_cast<size_t>(target - offset_);
        const size_t got = std::fread(scratch, 1, gap, file_);
        // Added even when the read falls short, since the stream has moved; fseeko below then
        // tries for the full target.
        offset_ += static_cast<int64_t>(got);
        if (got == gap) return 1;
    }
    if (fseeko(file_, static_cast<off_t>(target), SEEK_SET) != 0) {
        // The stream may have moved before failing: keep the tracked offset true.
        const off_t at = ftello(file_);
        if (at >= 0) offset_ = at;
        return 0;
    }
    offset_ = target;
    return 1;
}

int64_t FileMacIO::size() {
    if (file_ == nullptr) return 0;
    struct stat st {};
    const int fd = fileno(file_);
    if (fstat(fd, &st) != 0) return 0;
    // A block device reports no length in st_size, so the kernel is asked for its byte count.
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) return 0;
        return static_cast<int64_t>(bytes);
    }
    return static_cast<int64_t>(st.st_size);
}

int64_t FileMacIO::tell() {
    return offset_;
}

int FileMacIO::is_open() {
    return file_ != nullptr ? 1 : 0;
}

int FileMacIO::open_checked(const std::wstring& path) {
    open(path, 0, 0, 1, 0);
    return is_open();
}

int FileMacIO::close_handle() {
    return close();
}

void FileMacIO::clear_flag() {
    flag_ = 0;
}

void FileMacIO::set_value(int value) {
    value_ = value;
}

int FileMacIO::get_value() {
    return value_;
}

int FileMacIO::get_state() {
    return static_cast<int>(state_);
}

// The caller owns the new reader and gives it back through release_fileio; on false, *out is left
// as it was.
bool create_fileio(i_fileio** out, int kind) {
    if (out == nullptr || (kind != 0 && kind != 1)) return false;
    *out = new FileMacIO();
    return true;
}

bool release_fileio(i_fileio** p) {
    if (p != nullptr && *p != nullptr) delete *p;
    return true;
}
