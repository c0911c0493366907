// The relay reply parser on arbitrary bytes: whatever it returns lies inside the input
// and consists of host-name characters only.
#include <cstdlib>
#include <string>

#include "core/relay_exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string address = relay_reply_address(data, size);
    if (address.size() > size) std::abort();
    for (char c : address) {
        const bool host = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '_' || c == ':' || c == '-';
        if (!host) std::abort();
    }
    return 0;
}
