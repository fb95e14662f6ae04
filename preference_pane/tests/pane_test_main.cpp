// The pane's test programs: a widgets application on a private session bus.

#include "platform/tests/support/private_bus.h"

#include <QApplication>

// fontconfig keeps its font cache for the life of the process; the leak checker would call that a leak.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {
int argc = 1;
char name[] = "preference_pane_tests";
char* argv[] = {name, nullptr};
// Widgets need a QApplication; it must exist before the private bus would make a core one.
QApplication* makeApplication() {
    // Headless, also when CTest lists the tests without the tests' environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
}
QApplication* const application = makeApplication();
const bool privateBus = orvik::testing::installPrivateBus();
}  // namespace
