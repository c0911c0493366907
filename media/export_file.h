// Names of export files. An export never replaces a file already there: a name that is
// taken gets " (2)", " (3)", ... before its extension, and the name is taken by an
// exclusive create, so two exports of the same second cannot both get it.
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <string>

// The highest number tried before an export gives up.
constexpr int kMaxExportNameNumber = 1000;
constexpr char kUnfinishedTag[] = ".incomplete";
// What a numbered and unfinished name adds at most: " (1000)" and ".incomplete". Callers
// that cut names to a limit leave this much room.
constexpr size_t kExportNameGrowth = 7 + sizeof kUnfinishedTag - 1;

// `path` with `tag` and, from 2 on, " (number)" put before the file name's extension.
std::string export_name(const std::string& path, const std::string& tag, int number);

// Creates and opens (write only) `path`, or the first of its numbered names that is free;
// the descriptor, with the name taken in `*taken`; -1 (errno set) when none can be made.
int create_export_file(const std::string& path, std::string* taken);

// Renames an unfinished export to its ".incomplete" name (numbered when taken), replacing
// nothing: the name the file has afterwards, `path` itself when it cannot be renamed.
std::string keep_unfinished(const std::string& path);
