// The strings table "Localizable": status keys (ours and the ones the core sends in
// failure records) to the texts the user sees. A key without an entry stands for itself.
#pragma once

#include <string>
#include <string_view>

std::string localizedString(std::string_view key);
