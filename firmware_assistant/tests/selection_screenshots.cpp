// Pictures of the device-selection page in each of its states, with fixed data, for review:
//
//     firmware_assistant_selection_screenshots <folder>     (scripts/screenshots.sh runs it under xvfb-run)
//
// Writes one PNG per state and fails (exit 1) when one is missing or holds a single colour.

#include "Common/QXFwuXmlController.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/UIAssistants/QXFwuDeviceMenu.h"
#include "firmware_assistant/UIAssistants/QXFwuUIDeviceSelection.h"
#include "firmware_assistant/tests/scripted_alerts.h"
#include "platform/tests/support/layout_check.h"
#include "platform/tests/support/screenshot_check.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHostAddress>
#include <QPainter>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Builds the selection page's window once per state, grabs it as an image and saves the images as
// PNG files. Each Scene has its own controller and page and is fed made-up device records and
// firmware documents, so no state leaks from one picture to the next. The pictures are all taken
// while the table in main() is being initialised; saving and checking follow in a second pass.
// Layout faults from every grab collect in this one object, and main() combines them with the
// failed pictures into the exit code.
orvik::testing::LayoutFaults layout;

class Blank : public QXFwuUIBaseAssistant {
public:
    std::int32_t prepareAssistant() override {
        setView(new QWidget);
        return 0;
    }
};

// Construction runs the chain, so the page is already prepared when the constructor returns. State
// that must be in place earlier goes into the before hook, which runs ahead of addAssistant();
// devices and firmware information come afterwards through attach() and deliver().
struct Scene {
    QXFwuUIController controller;
    std::shared_ptr<QXFwuUIDeviceSelection> page = std::make_shared<QXFwuUIDeviceSelection>();

    explicit Scene(const std::function<void(Scene&)>& before = {}) {
        controller.quitApplication = [](int) {};
        // Calling an empty std::function throws, and the default argument is an empty one.
        if (before)
            before(*this);
        controller.addAssistant(page);
        controller.addAssistant(std::make_shared<Blank>());
        controller.run();
    }
    void attach(const std::string& name, int productId, int protocol, std::uint64_t location,
                const std::string& version = "1.2.3") {
        auto device = std::make_shared<QXFwuUINormalDevice>();
        device->setDeviceName(name);
        device->setProductID(productId);
        // The firmware-mode id is simply the next number, so 0x0A10 gets 0x0A11.
        device->setFirmwareModePID(productId + 1);
        device->setUpdateProtocol(protocol);
        device->setCurrentFwVersion(version);
        device->setLocationID(location);
        controller.attachedDeviceList.push_back(device);
        // The page is handed the list itself, so the record has to be in it before this call.
        page->updateAssistant(controller.attachedDeviceList);
    }
    void solenne() { attach("Solenne 20", 0x0A10, 1, 0x01100000); }
    // Parses a small document with the real reader, which reports to the page as its delegate. A
    // device must be attached first, because the product id is read from currentDevice without a
    // null check.
    void deliver(const QString& version, const QString& extra = {}) {
        QXFwuXmlController reader;
        reader.setParserDelegate(page.get());
        controller.isAutomaticEnabled = true;
        reader.parseDelivered(
            {QStringLiteral("<firmwareVersionInfo><version>%1</version><releaseNotesUrl>https://notes.example/s"
                            "</releaseNotesUrl><downloadUrl>https://files.example/s.dfu</downloadUrl>%2"
                            "</firmwareVersionInfo>")
                 .arg(version, extra)
                 .toUtf8()},
            controller.currentDevice->productID());
    }
    QImage picture(const char* state) {
        // Pending layout and paint events are handled first, so that the grab shows the state just
        // set up.
        QApplication::processEvents();
        QImage image = controller.window()->grab().toImage();
        layout.check(controller.window(), QString::fromLatin1(state));
        return image;
    }
};

// The window with the menu's open list drawn over it where it shows.
QImage menuOpen() {
    Scene s;
    s.solenne();
    s.attach("Taldor 50", 0x0B20, 4, 0x01200000);
    s.attach("Veyra 40", 0x0C30, 0, 0x01300000);
    auto* menu = s.page->view()->findChild<QXFwuDeviceMenu*>(QStringLiteral("deviceSelected"));
    // Walked, the window has the keyboard before its list opens, as a user's has: Qt takes the keyboard the
    // system gives a window while a list is open for a late change of the list's own, and the window was
    // then never active (a slow window manager gave it the keyboard after the list opened).
    if (orvik::testing::pausingOnStates()) {
        s.controller.window()->activateWindow();
        orvik::testing::waitUntilActive(s.controller.window());
    }
    menu->showPopup();
    QApplication::processEvents();
    QImage window = s.picture("selection-menu-open");
    // An open list is a top-level window of its own, so the grab of the main window does not
    // contain it and it has to be grabbed separately.
    QWidget* list = menu->view()->window();
    QPainter painter(&window);
    // Both corners are taken in screen coordinates, and their difference is the list's place in
    // the picture: a list at (140, 260) over a window at (100, 200) is drawn at (40, 60).
    painter.drawImage(list->mapToGlobal(QPoint(0, 0)) - s.controller.window()->mapToGlobal(QPoint(0, 0)),
                      list->grab().toImage());
    painter.end();
    menu->hidePopup();
    return window;
}

// The manual file chosen through the panel; the panel's own picture is taken while it is open.
QImage manualFile(QImage& panelPicture) {
    Scene s;
    s.solenne();
    // The panel shows a scratch folder of firmware files, nothing of the machine's.
    QTemporaryDir scratch;
    // Opening for writing is enough to create each file; they stay empty, since just their names
    // matter to the panel.
    for (const char* file : {"fw.dfu", "Solenne 20 1.3.0.dfu", "Taldor 50 2.0.1.zip"})
        QFile(scratch.filePath(QString::fromLatin1(file))).open(QIODevice::WriteOnly);
    const QString path = scratch.filePath(QStringLiteral("fw.dfu"));
    // The timer is started before the click below, so it can fire from whichever event loop runs
    // while the panel is open.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Ticks before the panel is up are skipped, and so are those after its picture has been
        // taken.
        if (!panel || !panelPicture.isNull())
            return;
        panel->selectFile(path);
        QApplication::processEvents();
        // The grab has to come before accept(), which closes the panel.
        panelPicture = panel->grab().toImage();
        layout.check(panel, QStringLiteral("selection-file-dialog"));
        // accept() is protected in QFileDialog but public in QDialog; the call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog*>(panel)->accept();
    });
    poll.start(20);
    // Keeps a panel that was never accepted from holding the run for good: after 10 seconds the
    // active modal widget is closed. If no picture was taken by then, the null image fails to save
    // and is counted in main().
    QTimer::singleShot(10000, [] {
        if (auto* modal = QApplication::activeModalWidget())
            modal->close();
    });
    s.controller.window()->findChild<QPushButton*>(QStringLiteral("manualButton"))->click();
    return s.picture("selection-manual-file");
}

}  // namespace

int main(int argc, char** argv) {
    // Qt removes the options it knows from argc and argv here, so the count checked below covers
    // just the remaining arguments.
    QApplication application(argc, argv);
    orvik::testing::applyFontScale();
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    ScriptedAlerts alerts;  // none is expected; none may block

    // A server that takes the connection and never answers keeps the fetch running.
    QTcpServer silent;
    // Port 0 lets the system choose a free port; the checking scene reads it back with
    // serverPort().
    silent.listen(QHostAddress::LocalHost, 0);

    // manualFile() fills this through its reference parameter. A braced list is evaluated in
    // order, so the manual-file entry must stay ahead of the file-dialog entry that copies the
    // image; the other way round, the copy would be null.
    QImage panel;
    const std::pair<const char*, QImage> shots[] = {
        {"selection-no-device", Scene().picture("selection-no-device")},
        {"selection-checking",
         [&] {
             Scene s;
             s.solenne();
             s.page->isRunningFromNextAssistant = true;
             s.page->startParseWithUrl(QStringLiteral("https://127.0.0.1:%1/solenne.xml").arg(silent.serverPort()));
             return s.picture("selection-checking");
         }()},
        {"selection-new-firmware",
         [] {
             Scene s;
             s.solenne();
             // Newer than the 1.2.3 that solenne() attaches; the next scene delivers 1.2.3 itself
             // and so shows the up-to-date state.
             s.deliver("1.3.0");
             return s.picture("selection-new-firmware");
         }()},
        {"selection-up-to-date",
         [] {
             Scene s;
             s.solenne();
             s.deliver("1.2.3");
             return s.picture("selection-up-to-date");
         }()},
        {"selection-not-supported",
         [] {
             Scene s;
             s.attach("Veyra 40", 0x0C30, 0, 0x01300000);
             return s.picture("selection-not-supported");
         }()},
        {"selection-failed",
         [] {
             Scene s;
             s.solenne();
             return s.picture("selection-failed");
         }()},
        {"selection-invalid-certificate",
         [] {
             Scene s;
             s.solenne();
             // The error goes straight to the page, so no failing connection has to be staged.
             s.page->handleConnectionErrorInfoFor(5);
             return s.picture("selection-invalid-certificate");
         }()},
        {"selection-below-minimum",
         [] {
             Scene s;
             s.solenne();
             // The attached 1.2.3 lies below the required 1.5.0, so the offered 2.0.0 is not shown
             // as an ordinary new version.
             s.deliver("2.0.0", QStringLiteral("<minFirmwareForAnnouncement>1.5.0</minFirmwareForAnnouncement>"));
             return s.picture("selection-below-minimum");
         }()},
        {"selection-manual-file", manualFile(panel)},
        {"selection-file-dialog", panel},
        {"selection-headset-warning",
         [] {
             Scene s([](Scene& s) {
                 s.page->isUpdateForHS = true;
                 s.page->headsetName = QStringLiteral("Solenne 20 Wireless");
             });
             return s.picture("selection-headset-warning");
         }()},
        {"selection-suite",
         [] {
             Scene s([](Scene& s) {
                 s.controller.isRunningFromSDK = true;
                 // This is the location of the Taldor 50, which is attached second, and not of the
                 // Solenne 20 before it.
                 s.controller.currLocationID = 0x01200000;
             });
             s.solenne();
             s.attach("Taldor 50", 0x0B20, 4, 0x01200000);
             s.deliver("1.3.0");
             return s.picture("selection-suite");
         }()},
        {"selection-menu-open", menuOpen()},
    };
    int failures = 0;
    for (const auto& [name, image] : shots) {
        const QString path = QStringLiteral("%1/%2.png").arg(folder, QLatin1String(name));
        // The file is read back from disk, so the check covers what was written and not just the
        // image in memory. A failure is counted and the loop goes on, so one run names each bad
        // picture.
        if (!image.save(path) || !orvik::testing::showsSomething(QImage(path))) {
            std::fprintf(stderr, "firmware_assistant_selection_screenshots: %s is missing or shows one colour\n", name);
            ++failures;
        }
    }
    std::printf("firmware_assistant_selection_screenshots: %zu pictures in %s\n", std::size(shots), qPrintable(folder));
    // The layout report is reached only when no picture failed, because && stops at the first
    // false operand. Exit code 1 stands for either kind of failure, 2 for a missing folder
    // argument.
    return failures == 0 && layout.report("firmware_assistant_selection_screenshots") ? 0 : 1;
}
