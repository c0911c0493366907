#include "core/records.h"

_S_RESULT_VALUE result_detail(const _S_RESULT& result) {
    // Types 16 to 18 carry type-specific data, not a detail, and a login at most a
    // 16-bit value (qev).
    if (result.value == nullptr || result.type == STATUS_LOGGED_IN ||
        (result.type >= STATUS_REMOTE_BACKUP && result.type <= STATUS_EVENT_SEARCH)) {
        _S_RESULT_VALUE absent{};
        absent.channel = -1;
        return absent;
    }
    return *static_cast<const _S_RESULT_VALUE*>(result.value);
}
