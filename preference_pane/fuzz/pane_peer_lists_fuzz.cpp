// What the pane reads from files and peers, fed with arbitrary property lists: a pane bundle's
// Info.plist (which library to load), DeviceHub's name-to-address lists and an adapter's headset history.

#include "Common/QXPlistVariant.h"
#include "platform/pane_host/pane_bundle.h"
#include "platform/plist/plist.h"
#include "preference_pane/CorvaneUI/PairedDevices.h"
#include "preference_pane/CorvaneUI/QXBrandorPopUpView.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto read = orvik::plist::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!read)
        return 0;
    std::string why;
    if (const auto library = orvik::pane::libraryNamed("/opt/pane", *read.value, &why)) {
        // Whatever passes stays inside the folder.
        if (library->parent_path() != "/opt/pane" || library->filename() == "..")
            __builtin_trap();
    }
    const QVariant value = qxplist::toVariant(*read.value);
    QStringList names;
    QList<QByteArray> addresses;
    QXBrandorPopUpView::flatten(value.toList(), names, addresses);
    if (names.size() != addresses.size())
        __builtin_trap();  // names and addresses must stay index by index
    const auto history = PairedDevices::fromHistory(value.toList());
    for (std::size_t i = 1; i < history.size(); ++i)
        if (history[i - 1].timeStamp < history[i].timeStamp)
            __builtin_trap();
    return 0;
}
