#include "app/document/localizable.h"

#include <array>
#include <utility>

namespace {
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTable{{
    {"STATUS_NETWORK_TRYCONNECTING", "Connecting..."},
    {"STATUS_NETWORK_CONNECTED", "Connected"},
    {"STATUS_NETWORK_DISCONNECTED", "Disconnected"},
    {"ERR_WRONGPASSWORD", "Wrong user or password"},
    {"Incorrect Password", "Wrong user or password"},
    {"ERR_CANNOTFINDFILE", "Recording not found"},
    {"ERR_FILEERROR", "Not a playable recording"},
    {"ERR_WRONGPRAMETER", "No recording there"},
    {"off", "Off"},
    {"Recorder client", "Recorder client"},
    {"PRINTINFO_NAME", "Site name"},
    {"PRINTINFO_IP", "Address"},
    {"PRINTINFO_CH", "Channel"},
    {"PRINTINFO_DATE", "Date"},
    {"EXPORT_FAILED", "Export failed: %1"},
}};
}  // namespace

std::string localizedString(std::string_view key) {
    for (const auto& [k, text] : kTable)
        if (k == key) return std::string(text);
    return std::string(key);
}
