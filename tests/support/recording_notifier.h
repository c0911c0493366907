// Collects the warnings meant for the user.
#pragma once

#include <string>
#include <vector>

#include "app/sitelist/user_notifier.h"

class RecordingNotifier : public UserNotifier {
  public:
    std::vector<std::string> warnings;
    void warn(const std::string& message) override { warnings.push_back(message); }
};
