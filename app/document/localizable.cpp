#include "app/document/localizable.h"

#include <array>
#include <utility>

namespace {
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTable{{
    {"STATUS_NETWORK_TRYCONNECTING", "Connecting..."},
    {"STATUS_NETWORK_CONNECTED", "Connected"},
    {"STATUS_NETWORK_DISCONNECTED", "Disconnected"},
    {"ERR_WRONGPASSWORD", "Wrong user or password"},
    {"Incorrect Password", "Wrong user or password"},
    {"off", "Off"},
    {"Recorder client", "Recorder client"},
}};
}  // namespace

std::string localizedString(std::string_view key) {
    for (const auto& [k, text] : kTable)
        if (k == key) return std::string(text);
    return std::string(key);
}
