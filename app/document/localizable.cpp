/*
 * Looks a key up in a fixed table and returns the text the user reads, or the key itself when no
 * row matches, so a caller can pass plain wording as well as a status key. The table is constant
 * and each result is a fresh string, so lookups share no changeable state.
 */
#include "app/document/localizable.h"

#include <array>
#include <utility>

namespace {
// The count must equal the number of rows: more rows fail to compile, while fewer would leave
// empty pairs at the end. Two keys may share a text, but a key has to be spelled letter for letter
// as its sender spells it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 36> kTable{{
    {"STATUS_NETWORK_TRYCONNECTING", "Connecting..."},
    {"STATUS_NETWORK_CONNECTED", "Connected"},
    {"STATUS_NETWORK_DISCONNECTED", "Disconnected"},
    {"STATUS_NETWORK_BADPORT", "Port out of range (1–65535)"},
    {"ERR_WRONGPASSWORD", "Wrong user or password"},
    {"Incorrect Password", "Wrong user or password"},
    // What a qev recorder's status words say.
    {"ERR_NOTENOUGHMEMORY", "The recorder is out of memory"},
    {"ERR_NOTREGISTEREDUSER", "Unknown user"},
    {"ERR_ALREADYREGISTEREDUSER", "This user is already logged in"},
    {"ERR_CANNOTUSE", "The recorder cannot be used now"},
    {"ERR_NOTAUTHENTICATION", "Not logged in"},
    {"ERR_NOPERMISSIONFUNCTION", "Not permitted for this user"},
    {"ERR_NOPERMISSIONCAHNNEL", "No permission for this channel"},
    {"ERR_INVALIDCAHNNEL", "No such channel"},
    {"ERR_NOTRECORDEDCHANNEL", "Nothing recorded on this channel"},
    {"ERR_SKIPFRAME", "Frames skipped"},
    {"ERR_NOTRECORDINGCHANNEL", "The channel is not recording"},
    {"ERR_CANNOTFINDFILE", "Recording not found"},
    {"ERR_FILEERROR", "Not a playable recording"},
    {"ERR_LOWVERSION", "The recorder's firmware is too old"},
    {"ERR_ALREADYUSEDFUNCTION", "Already in use"},
    {"ERR_EXCEEDMAXCHANNEL", "Too many channels open"},
    {"ERR_UNKNOWNPROTOCOLID", "Protocol not supported by the recorder"},
    {"ERR_NOTCONNECTEDDATALINE", "No data connection"},
    {"ERR_WRONGPRAMETER", "No recording there"},
    {"ERR_INTERNALERROR", "Recorder error"},
    {"ERR_UNKNOWNERROR", "Unknown error"},
    {"off", "Off"},
    {"Recorder client", "Recorder client"},
    {"PRINTINFO_NAME", "Site name"},
    {"PRINTINFO_IP", "Address"},
    {"PRINTINFO_CH", "Channel"},
    {"PRINTINFO_DATE", "Date"},
    {"EXPORT_FAILED", "Export failed: %1"},
    {"EXPORT_FINISHED", "Movie written: %1"},
    {"FINISHING_MOVIES", "Finishing movies..."},
}};
}  // namespace

std::string localizedString(std::string_view key) {
    // The comparison is case-sensitive: off gives Off, while OFF has no row and comes back as OFF.
    for (const auto& [k, text] : kTable)
        if (k == key) return std::string(text);
    return std::string(key);
}
