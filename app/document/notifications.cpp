/*
 * Creates the one notification centre on first use; it is never deleted.
 */
#include "app/document/notifications.h"

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}
