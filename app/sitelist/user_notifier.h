// Where the site list tells the user about problems (a message box in the application).
#pragma once

#include <string>

class UserNotifier {
  public:
    virtual ~UserNotifier() = default;
    virtual void warn(const std::string& message) = 0;
};
