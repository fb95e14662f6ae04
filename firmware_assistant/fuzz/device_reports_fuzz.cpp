// The device reports the update manager hands the updater's controller (product id texts, locations,
// states, in any order) and the DFU comments of firmware files, as a controller without devices takes
// them. Each record of the input: operation, state, location, text length, text.
//   operation & 3: 0 normal-mode report, 1 update-mode report, 2 select the listed device at `location`
//   as the current one, 3 check the text as a DFU comment; operation & 0x80: the report has no name.
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"

#include <QApplication>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

QXFwuUIController& controller() {
    static int argc = 1;
    static char name[] = "device_reports_fuzz";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    (void)application;
    static auto* instance = new QXFwuUIController;
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& c = controller();
    c.attachedDeviceList.clear();
    c.currentDevice = nullptr;
    c.currLocationID = 0;
    std::size_t at = 0;
    while (at + 4 <= size) {
        const std::uint8_t operation = data[at], state = data[at + 1], location = data[at + 2];
        const std::size_t length = std::min<std::size_t>(data[at + 3], size - at - 4);
        const std::string text(reinterpret_cast<const char*>(data + at + 4), length);
        at += 4 + length;
        const std::string name = operation & 0x80 ? "" : "Device";
        switch (operation & 3) {
            case 0:
                c.updateDeviceInfo(name, text, location, state, state);
                break;
            case 1:
                c.updateRawDeviceInfo(name, text, location, state);
                break;
            case 2:
                if (!c.attachedDeviceList.empty()) {
                    c.currentDevice = c.attachedDeviceList[location % c.attachedDeviceList.size()];
                    c.currLocationID = c.currentDevice->locationID();
                }
                break;
            default: {
                QString version;
                c.isValidDfuComment(QString::fromUtf8(text.data(), qsizetype(text.size())), version);
            }
        }
    }
    c.isAnotherIdenticalDeviceConnected();
    c.getCurrentDeviceFirmwarePID();
    return 0;
}
