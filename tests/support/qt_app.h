// One QApplication for the widget tests of a binary, made on first use (the test list
// is read without one).
#pragma once

#include <QApplication>

#include "support/third_party_leaks.h"
#include "support/third_party_races.h"

inline void ensureQtApp() {
    static int argc = 1;
    static char name[] = "app_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}
