/*
 * Finds a free file name by trying numbered variants in turn. The kernel tests and takes each name
 * in one step, both when creating and when renaming, so no separate existence check can go stale.
 */
#include "media/export_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {
constexpr mode_t kFileMode = 0666;  // less the user's umask, as any new file
}  // namespace

std::string export_name(const std::string& path, const std::string& tag, int number) {
    const size_t slash = path.rfind('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    // The last dot may belong to a directory: "/a.b/clip" has it at 2, before the name at 5, so
    // number 2 gives "/a.b/clip (2)".
    size_t dot = path.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot <= name) dot = path.size();
    std::string out = path.substr(0, dot) + tag;
    if (number > 1) out += " (" + std::to_string(number) + ")";
    return out + path.substr(dot);
}

int create_export_file(const std::string& path, std::string* taken) {
    for (int n = 1; n <= kMaxExportNameNumber; ++n) {
        const std::string name = export_name(path, "", n);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
        if (fd >= 0) {
            if (taken) *taken = name;
            return fd;
        }
        // Only a taken name justifies another number; a missing directory would fail for all of
        // them.
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

std::string keep_unfinished(const std::string& path) {
    for (int n = 1; n <= kMaxExportNameNumber; ++n) {
        const std::string name = export_name(path, kUnfinishedTag, n);
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0)
            return name;
        if (errno != EEXIST) break;
    }
    return path;
}
