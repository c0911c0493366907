// The vendor code a recorder expects at login, kept in a four-character file (pid.dat).
#pragma once

#include <string>

// The vendor code of four pid.dat characters: they decode to a short text whose leading
// decimal digits are the code (0 without digits).
int decode_client_code(const char chars[4]);
// The four characters that decode to `code` (0..999); tests write pid.dat with it.
std::string encode_client_code(int code);
// The code in the file at `path` (missing bytes count as zero); -1 when it cannot be opened.
int read_client_code_file(const std::string& path);
