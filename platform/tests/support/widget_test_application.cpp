// The application of a widget test program whose main is GoogleTest's: linked in (the object library
// orvik_widget_test_application), it makes the QApplication before any test runs, offscreen unless
// QT_QPA_PLATFORM says otherwise, and then the private session bus.
//
//     orvik_add_tests(<name> ... LIBRARIES <library> orvik_test_support orvik_widget_test_application)

#include "platform/tests/support/private_bus.h"

#include <errno.h>
#include <QApplication>

// fontconfig keeps its font cache for the life of the process; the leak checker would call that a leak.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {
int argc = 1;
char* argv[] = {program_invocation_short_name, nullptr};
// Widgets need a QApplication; it must exist before the private bus would make a core one.
QApplication* makeApplication() {
    // Headless, also when CTest lists the tests without the tests' environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
}
QApplication* const application = makeApplication();
ORVIK_USE_PRIVATE_BUS();
}  // namespace
