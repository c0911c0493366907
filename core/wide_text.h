// Wide text (UTF-32 on this platform) to UTF-8, without the process locale: the C
// locale cannot convert anything beyond ASCII.
#pragma once

#include <string>

// False for a code point that is not a Unicode scalar value (surrogates, above U+10FFFF).
bool wide_to_utf8(const std::wstring& text, std::string& out);
