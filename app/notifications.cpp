/*
 * Makes the shared center on first use and never deletes it.
 */
#include "app/notifications.h"

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}
