// A windowed program made with the widgets main, for its tests. It shows one window and takes commands
// on standard input, one a line: "veto" and "allow" (whether a requested quit is refused), "close" (closes
// its window as the user would), "request", "quit <status>", "visible?". It reports "launched <platform>",
// "ok" to "veto" and "allow", "refused", "visible" or "hidden", and "terminated <status>" from its
// clean-up. Requested quits end with status 3. "--command-line" lets it run offscreen without a display.
#include "platform/app/widgets/widgets_application.h"

#include <unistd.h>
#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

bool veto = false;

void say(const QByteArray& line) {
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<QWidget> window;
    std::unique_ptr<QSocketNotifier> input;
    const bool commandLine = argc > 1 && std::strcmp(argv[1], "--command-line") == 0;
    return orvik::app::runWidgets(
        argc, argv,
        {.didFinishLaunching =
             [&] {
                 window = std::make_unique<QWidget>();
                 window->show();
                 input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
                 QObject::connect(input.get(), &QSocketNotifier::activated, [&] {
                     char buffer[256];
                     const auto size = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
                     if (size <= 0) {
                         input->setEnabled(false);
                         return;
                     }
                     for (const QByteArray& line : QByteArray(buffer, int(size)).split('\n')) {
                         if (line == "veto" || line == "allow") {
                             veto = line == "veto";
                             say("ok");
                         } else if (line == "close")
                             window->close();
                         else if (line == "request")
                             orvik::app::requestQuit();
                         else if (line.startsWith("quit "))
                             orvik::app::quit(line.mid(5).toInt());
                         else if (line == "visible?")
                             say(window->isVisible() ? "visible" : "hidden");
                         else if (line == "platform variable?")  // what the programs it starts inherit
                             say(qEnvironmentVariableIsSet("QT_QPA_PLATFORM") ? qgetenv("QT_QPA_PLATFORM") : "unset");
                     }
                 });
                 say("launched " + QApplication::platformName().toUtf8());
             },
         .shouldTerminate =
             [] {
                 if (veto)
                     say("refused");
                 return !veto;
             },
         .requestedQuitStatus = [] { return 3; },
         .willTerminate =
             [&](int status) {
                 input.reset();
                 window.reset();
                 say("terminated " + QByteArray::number(status));
             },
         .offscreen = commandLine});
}
