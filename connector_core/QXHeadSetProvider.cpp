/*
 * Keeps the list of attached devices, chooses the active headset and the device for the softphone
 * lock, and hands both to the call manager. The device manager drives it through static callbacks
 * that get the provider back from their context pointer: attach and detach change the list and the
 * selection, then the presence preference and the status program, while button events go to the
 * call manager and input events become battery reports. The form decides whether attach order or
 * the softphone's audio device name selects the headset. headSetDelegate and SPDelegate are plain
 * pointers to interfaces owned by the list, so they must be cleared or replaced when an entry
 * leaves.
 */
#include "QXHeadSetProvider.h"

#include "QXConnectorProductTable.h"

#include "QXHeadSetProviderTrace.h"
#include "QXSoftPhoneCallManager.h"
#include "QXStatusAppDO.h"
#include "QXTrace.h"
#include "QXUtilities.h"
#include "c_QXDevice.h"
#include "c_QXDeviceManager.h"
#include "c_object.h"

#include <algorithm>
#include <exception>

namespace {

using namespace QXHeadSetProviderTrace;

QXHeadSetProvider* providerOf(void* context) {
    return static_cast<QXHeadSetProvider*>(context);
}

}  // namespace

// The parameter has the same name as the member and is moved from, so code in the body that needs
// the form has to write this->form. Without a configuration no device manager is made: the object
// stays usable, but its list remains empty because nothing calls it back.
QXHeadSetProvider::QXHeadSetProvider(std::optional<QByteArray> configuration, const std::string& settingsPath,
                                     QXHeadSetProviderForm form)
    : form(std::move(form)) {
    trace(QStringLiteral("Delegate assigned to local variable, Initialized Available device list"));
    trace(QStringLiteral("startDeviceService\n"));
    if (!configuration || configuration->isEmpty()) {
        trace(QStringLiteral("Device Parameter xml is not available "), 2);
        return;
    }
    trace(QStringLiteral("Initialize QXDevice Manager\n"));
    // The manager gets this as the context of its callbacks, so the provider must stay at the same
    // address for as long as the manager exists.
    deviceManager = guarded("startDeviceService", [&] {
        return std::make_unique<c_QXDeviceManager>(static_cast<std::int32_t>(configuration->size()),
                                                   configuration->constData(), settingsPath, &deviceAttached,
                                                   &deviceDetached, nullptr, &deviceInput, &deviceEvent, this);
    });
}

QXHeadSetProvider::~QXHeadSetProvider() {
    // The call manager outlives the provider: it must not keep interfaces that are gone.
    auto* manager = calls();
    manager->setHeadset(nullptr);
    manager->setSP(nullptr);
    // The manager goes before the list, so a callback made while it shuts down would still find
    // the list in place.
    deviceManager.reset();
    availableDevicesList.clear();
}

// Looked up on every use and not stored, so a form that supplies its own call manager can change
// which one it returns.
QXHeadsetCallControl* QXHeadSetProvider::calls() const {
    if (form.callManager)
        return form.callManager();
    return QXSoftPhoneCallManager::getSharedInstance();
}

// Doubles as the test whether a device is still attached: it compares pointers only and never
// reads through the argument, so it may be asked about a device that has already gone.
QXDeviceInterface* QXHeadSetProvider::interfaceOf(c_QXDevice* device) const {
    for (const auto& interface : availableDevicesList)
        if (interface->device() == device)
            return interface.get();
    return nullptr;
}

// Both values have to match: two headsets of the same model share a product id and differ by
// location. Devices without device information are passed over.
QXDeviceInterface* QXHeadSetProvider::find(const QString& productId, std::int64_t locationId) const {
    for (const auto& interface : availableDevicesList) {
        const auto* info = interface->device() ? interface->device()->deviceInfo : nullptr;
        if (info && static_cast<std::int64_t>(info->locationId) == locationId && text(info->productId) == productId)
            return interface.get();
    }
    return nullptr;
}

// ---- the device manager's callbacks ----

void QXHeadSetProvider::deviceAttached(c_QXDevice* device, void* context) {
    trace(QStringLiteral("QXDeviceAttached\n"));
    if (!device || !context || !device->deviceInfo) {
        trace(QStringLiteral("Context is NULL\n"));
        return;
    }
    auto* provider = providerOf(context);
    trace(QStringLiteral("Device Attached\n"));
    // The list takes ownership of the new interface. This comes before the presence update, which
    // decides by the number of listed devices.
    provider->onDeviceAttached(std::make_unique<QXDeviceInterface>(device));
    if (provider->form.keepsPresencePreference)
        provider->updateSpPresenceValue();
    // Read before the status call: the device may go while the call waits.
    const auto* info = device->deviceInfo;
    const QString name = text(info->name), productId = text(info->productId);
    const auto locationId = info->locationId;
    const QString serial = guarded("QXDeviceAttached", [&] { return text(device->c_QXDevice_GetSerialNumber()); });
    const std::int32_t headsetType = guarded("QXDeviceAttached", [&] { return device->c_QXDevice_GetHeadSetType(); });
    trace(QStringLiteral("QXDeviceAttached : serial number of attached device is %1 ").arg(serial));
    // The fifth argument tells the two reports apart: 0 for an attach here, 1 for a detach in
    // deviceDetached.
    QXStatusAppDO().sendDeviceInfo(name, productId, locationId, serial, 0, headsetType);
}

void QXHeadSetProvider::deviceDetached(c_QXDevice* device, void* context) {
    trace(QStringLiteral("QXDeviceDetached \n"));
    if (!device || !context || !device->deviceInfo) {
        trace(QStringLiteral("Context is NULL\n"));
        return;
    }
    auto* provider = providerOf(context);
    // Looked up before the removal, because null has a meaning below: a device that was never
    // listed skips onDeviceDetached and gets its product id from its product type id, but its
    // detach is still reported.
    auto* interface = provider->interfaceOf(device);
    const auto* info = device->deviceInfo;
    const QString name = text(info->name);
    const QString productId =
        interface ? text(info->productId) : QXUtilities::getHSProductID(text(info->productTypeId));
    const auto locationId = info->locationId;
    // The serial number and headset type come from the stored information, where deviceAttached
    // asks the device itself. They are copied before onDeviceDetached runs.
    const QString serial = text(info->serialNumber);
    const std::int32_t headsetType = info->headsetType;
    if (interface) {
        trace(QStringLiteral("Device detached\n"));
        provider->onDeviceDetached(interface);
    }
    if (provider->form.keepsPresencePreference)
        provider->updateSpPresenceValue();
    QXStatusAppDO().sendDeviceInfo(name, productId, locationId, serial, 1, headsetType);
}

void QXHeadSetProvider::deviceInput(c_QXDevice* device, void* context) {
    trace(QStringLiteral("QXDeviceInputWithResult\n"));
    if (!device || !context) {
        trace(QStringLiteral("Context is NULL\n"));
        return;
    }
    providerOf(context)->reportBattery(device);
}

// The value's object has to be deleted once on each path, so every early return does it first.
// Search events are handled before any look at the device and do not reach the button handling.
void QXHeadSetProvider::deviceEvent(c_QXDevice* device, t_buttonEvent event, bool flag, void* context, c_object value) {
    trace(QStringLiteral("QXDeviceEvent Button Event = %1 Value = %2 ").arg(event).arg(flag));
    trace(QStringLiteral("Device Event\n"));
    if (!context) {
        trace(QStringLiteral("Context is NULL\n"));
        value.c_object_deleteObject();
        return;
    }
    auto* provider = providerOf(context);
    if (event == k_buttonBluetoothSearchComplete) {
        value.c_object_deleteObject();
        return;
    }
    if (event == k_buttonBluetoothSearchResult) {
        // Seven address bytes, a name length, the name: a shorter value is no result, and the name is
        // what arrived of it.
        const std::uint8_t* bytes = value.bytes();
        const auto size = bytes ? static_cast<std::size_t>(value.size) : 0;
        if (size >= 8) {
            // The announced length is capped by what arrived. With 20 bytes of which byte 7 says
            // 30, the name is min(30, 12) = 12 characters; with exactly 8 bytes it is empty. Both
            // the address and the name are copied, so they survive the deletion of the value
            // below.
            const std::size_t length = std::min<std::size_t>(bytes[7], size - 8);
            provider->setSearchList(
                QByteArray(reinterpret_cast<const char*>(bytes), 7),
                QString::fromLatin1(reinterpret_cast<const char*>(bytes + 8), static_cast<qsizetype>(length)));
        } else {
            trace(QStringLiteral("QXDeviceEvent : search result of %1 bytes ignored").arg(size), 3);
        }
        value.c_object_deleteObject();
        return;
    }
    // Buttons need only the flag, so the value can go before the dispatch.
    value.c_object_deleteObject();
    provider->onDeviceButtonEvent(device, event, flag);
}

// ---- devices ----

void QXHeadSetProvider::onDeviceAttached(std::unique_ptr<QXDeviceInterface> device) {
    // Growing the vector moves the owning pointers, not the interfaces, so headSetDelegate and
    // SPDelegate stay valid across attaches.
    availableDevicesList.push_back(std::move(device));
    // Only the first device is selected by attach order. If A and then B are attached, A stays the
    // headset and B is merely listed until A leaves.
    if (form.selectByAttachOrder && !headSetDelegate) {
        headSetDelegate = availableDevicesList.back().get();
        calls()->setHeadset(headSetDelegate);
        trace(QStringLiteral("Device Attached"));
    }
    // Here the softphone lock stays with the first device attached while none was set, whichever
    // headset is selected. The call manager is told on every attach, even when the device has not
    // changed.
    if (!form.lockDeviceFollowsSelection) {
        if (!SPDelegate) {
            SPDelegate = availableDevicesList.back().get();
            trace(QStringLiteral("Device Attached"));
        }
        calls()->setSP(SPDelegate);
    }
    // Runs for each attach that leaves no headset selected, which gives the form a chance to start
    // a selection by name.
    if (!headSetDelegate && form.attachedWithoutSelection) {
        trace(QStringLiteral("Device Attached"));
        form.attachedWithoutSelection();
    }
}

void QXHeadSetProvider::onDeviceDetached(QXDeviceInterface* device) {
    auto it = std::find_if(availableDevicesList.begin(), availableDevicesList.end(),
                           [&](const auto& entry) { return entry.get() == device; });
    if (it == availableDevicesList.end())
        return;
    // Out of the list first, destroyed last: the call manager lets go of it in between.
    std::unique_ptr<QXDeviceInterface> leaving = std::move(*it);
    availableDevicesList.erase(it);
    // With attach order, the oldest remaining device takes over: from A, B and C with A selected,
    // unplugging A selects B. Otherwise the selection stays empty until onSelectedDevice names a
    // device. The call manager is told in both cases, so it does not keep the leaving interface.
    if (headSetDelegate == device) {
        headSetDelegate = nullptr;
        if (form.selectByAttachOrder) {
            if (availableDevicesList.empty()) {
                trace(QStringLiteral("Device is not available is list\n"));
            } else {
                headSetDelegate = availableDevicesList.front().get();
                trace(QStringLiteral("Active device is from available device list\n"));
            }
        }
        calls()->setHeadset(headSetDelegate);
        if (form.selectByAttachOrder)
            trace(QStringLiteral("Provided active device info to call manager\n"));
    }
    // No remaining device takes over the softphone lock here. The field is filled again by the
    // next attach, or by the next selection when the lock follows it.
    if (SPDelegate == device) {
        SPDelegate = nullptr;
        calls()->setSP(nullptr);
    }
    // Also runs when the device that left was not the selected one, as long as nothing is selected
    // now.
    if (!headSetDelegate && form.detachedWithoutSelection) {
        trace(QStringLiteral("Update the active device\n"));
        form.detachedWithoutSelection();
    }
}

void QXHeadSetProvider::setSearchList(const QByteArray& address, const QString& name) {
    // Results come from the device until the next search clears them: a device that keeps reporting must not
    // grow the list without bound. A Bluetooth inquiry finds far fewer devices than this.
    if (availableSearchList.size() >= kMaxSearchResults) {
        trace(QStringLiteral("Search list full, result dropped: %1").arg(name));
        return;
    }
    // Each result is a map with a single pair, the device name as key and its address as value. A
    // device reported twice gives two entries, since nothing is merged.
    QVariantMap entry{{name, address}};
    availableSearchList.push_back(entry);
    trace(QStringLiteral("Dictionary: %1").arg(name));
}

// Builds what reportBattery sends, in one of three shapes: nothing for a device that is no longer
// listed or has no information, one dictionary for a base that reports a docked headset, otherwise
// one per usable child headset. An adapter without children therefore yields an empty list.
std::vector<QVariantMap> QXHeadSetProvider::batteryReports(c_QXDevice* device) {
    if (!interfaceOf(device) || !device->deviceInfo)
        return {};
    // Reads a parameter's stored value as an integer whatever its type: a bool gives 0 or 1, a
    // byte its number, and the rest goes through intValue(). A name without an id is not looked up
    // further and is read from an empty object.
    auto stored = [&](const char* name) {
        return guarded("QXDeviceInputWithResult", [&] {
            const auto id = device->c_QXDevice_GetParameterIdFromName(name);
            const c_object value = id ? device->c_QXDevice_GetParameterValue(id) : c_object();
            if (value.type == k_objectBool)
                return static_cast<std::int32_t>(value.boolValue());
            if (value.type == k_objectByte)
                return static_cast<std::int32_t>(value.byteValue());
            return value.intValue();
        });
    };
    QVariantMap battery{{"BATTERY_CHARGING", stored("BATTERY_CHARGING") != 0},
                        {"BATTERY_LOW", stored("BATTERY_LOW") != 0},
                        {"BATTERY_LEVEL_PCT", stored("BATTERY_LEVEL_PCT")}};
    const auto* info = device->deviceInfo;
    // The base speaks for its headset: the dictionary carries the base's own location and product
    // type, and its children are not visited.
    if (guarded("QXDeviceInputWithResult",
                [&] { return device->c_QXDevice_IsParameterSupported("DOCKED_HEADSET_DEVICE_TYPE"); })) {
        auto dictionary = battery;
        dictionary.insert("IS_DECT_DEVICE", true);
        dictionary.insert("LocIdKey", QVariant::fromValue<qulonglong>(info->locationId));
        dictionary.insert("ProdTypeIdKey", text(info->productTypeId));
        return {dictionary};
    }
    const QString parentProductId = text(info->productId);
    std::vector<QVariantMap> reports;
    for (const auto* child : device->attachedHeadsets) {
        if (!child || !child->device || !child->device->deviceInfo)
            continue;
        auto* headset = child->device;
        const auto* childInfo = headset->deviceInfo;
        // One dictionary per child, each with the parent's battery values: nothing of an earlier child.
        auto dictionary = battery;
        dictionary.insert("SERIAL_NUMBER", text(childInfo->serialNumber));
        const QString typeId = text(childInfo->productTypeId);
        dictionary.insert("ProdTypeIdKey", typeId);
        bool knownProduct = true;
        // Three cases: types in the table take the parent's product id, others the id found for
        // their type, and a type with no id gets no ProdIdKey at all. Only the last one clears
        // knownProduct, which decides the update status below.
        if (QXConnectorProductTable::kChildUsesParentProductTypeIds.contains(typeId)) {
            dictionary.insert("ProdIdKey", parentProductId);
        } else if (const QString productId = QXUtilities::getHSProductID(typeId); !productId.isEmpty()) {
            dictionary.insert("ProdIdKey", productId);
        } else {
            knownProduct = false;
        }
        QString name = text(childInfo->name);
        // The comparison is case-sensitive. "Orvik Solenne 60" is kept, while "Solenne 60" is
        // replaced by the name that the parent device reports, if that is not empty.
        if (name.size() < 5 || !name.contains(QLatin1String("Orvik"))) {
            // The name the adapter reported for its headset; before it has reported one, the headset's own
            // name rather than none ("Connected to " and nothing more).
            const QString reported = guarded("QXDeviceInputWithResult", [&] {
                return text(device->c_QXDevice_GetStringParameter("CONNECTED_HEADSET_NAME"));
            });
            if (!reported.isEmpty())
                name = reported;
            trace(QStringLiteral("Headset name is either empty or without Orvik \n New name is %1").arg(name));
        }
        dictionary.insert("componentNameKey", name);
        dictionary.insert("LocIdKey", QVariant::fromValue<qulonglong>(childInfo->locationId));
        const QString url =
            guarded("QXDeviceInputWithResult", [&] { return text(headset->c_QXDevice_GetFirmwareURL()); });
        dictionary.insert("XMLURLKey", url);
        // The status is 2 only when the product is known and a firmware URL was read; if either is
        // missing it is 3.
        dictionary.insert("UpdateStatusKey", knownProduct && !url.isEmpty() ? 2 : 3);
        const QByteArray version = QByteArray::fromStdString(childInfo->firmwareVersion);
        const QString decoded = QString::fromUtf8(version);
        // Tests for valid UTF-8 by a round trip. A stray byte such as 0xFF decodes to the
        // replacement character, which encodes back to three bytes, so the texts differ and
        // "0.0.0" is sent. An empty version gives the same.
        const bool valid = !version.isEmpty() && decoded.toUtf8() == version;
        dictionary.insert("currentVersionKey", valid ? decoded : QStringLiteral("0.0.0"));
        reports.push_back(std::move(dictionary));
    }
    return reports;
}

void QXHeadSetProvider::reportBattery(c_QXDevice* device) {
    // Read first: the status calls serve other callbacks while they wait.
    for (const auto& dictionary : batteryReports(device)) {
        // The dictionary of a base with a docked headset has no componentNameKey, so its trace
        // line ends without a name.
        trace(QStringLiteral("Updated data  dictionary %1").arg(dictionary.value("componentNameKey").toString()));
        QXStatusAppDO().sendHsBatteryInfo(dictionary);
    }
}

// ---- button events ----

void QXHeadSetProvider::onDeviceButtonEvent(c_QXDevice* device, t_buttonEvent event, bool value) {
    trace(QStringLiteral("Device Event = %1 Value = %2 ").arg(event).arg(value));
    auto* manager = calls();
    // Busy states reach the presence only while this process does not hold the selected headset's
    // lock, or when no headset is selected. While the lock is held they are dropped here.
    if (event != k_buttonHook && !(headSetDelegate && headSetDelegate->isHeadSetlockedBy(this))) {
        if (event == k_buttonBusyLightState) {
            trace(QStringLiteral("BUSY_LIGHT_STATE : Value is %1 ").arg(value));
            manager->updatePresenceOnIdleBusy(value);
        } else if (event == k_buttonLineBusy) {
            trace(QStringLiteral("TEL_LINE_BUSY : Value is %1 ").arg(value));
            manager->updatePresenceOnLineBusy(value);
        }
    }
    bool focus = false;
    if (event == k_buttonHook) {
        trace(QStringLiteral("fromHeadsetHookSwitch Value : %1 ").arg(value));
        // The presence calls above may have served a detach: the device is used only while it is still ours.
        focus = value && interfaceOf(device) &&
                guarded("onDeviceButtonEvent", [&] { return device->c_QXDevice_IsQxProtocolSupported(); });
    }
    // The order of the tests matters: interfaceOf works without reading the device, whereas
    // isHeadSetdeviceMatch calls into it, so the device must be known to be listed first. The
    // match is by handle, not by interface.
    if (!headSetDelegate || !interfaceOf(device) || !headSetDelegate->isHeadSetdeviceMatch(device)) {
        trace(QStringLiteral("Device event is ignored"));
        // A hook press on a headset that is not selected sends no call command but still brings
        // the softphone forward.
        if (focus)
            manager->focusSoftphone();
        return;
    }
    switch (event) {
        case k_buttonHook:
            manager->fromHeadsetHookSwitch(value);
            break;
        // Mute, redial, reject and flash are passed on without the value, so they act on an event
        // with either value. Hook and key events hand the value over.
        case k_buttonMute:
            manager->fromHeadsetMicrophoneMute();
            break;
        case k_buttonRedial:
            // Redial is sent only if the status program confirms that this softphone is the
            // preferred one. The name is the form's, or the default when the form supplies none.
            if (QXStatusAppDO().getPrefSoftphone(form.redialSoftphone ? form.redialSoftphone()
                                                                      : QStringLiteral("Skype")))
                manager->fromHeadsetRedial();
            else
                trace(QStringLiteral("It is not the preffered softphone for redial "));
            break;
        case k_buttonReject:
            manager->fromHeadsetRejectCall();
            break;
        case k_buttonFlash:
            manager->fromHeadsetFlash();
            break;
        case k_buttonKeyStar:
            manager->fromHeadsetPhoneKeyNumber('*', value);
            break;
        case k_buttonKeyHash:
            manager->fromHeadsetPhoneKeyNumber('#', value);
            break;
        case k_buttonKeyClear:
            manager->fromHeadsetPhoneKeyClear(value);
            break;
        default:
            // The digit keys have consecutive values, so the distance from k_buttonKey0 is the
            // digit: k_buttonKey0 + 7 gives '7'. Any other value is traced and dropped.
            if (event >= k_buttonKey0 && event <= k_buttonKey9)
                manager->fromHeadsetPhoneKeyNumber(static_cast<char>('0' + (event - k_buttonKey0)), value);
            else
                trace(QStringLiteral("Found Unknown Event"));
            break;
    }
    // The softphone comes to the front once the button's command is on its way: starting its program
    // takes far longer than the command, which would otherwise wait for it.
    if (focus)
        manager->focusSoftphone();
}

// ---- the selected headset ----

void QXHeadSetProvider::onSelectedDevice(const QString& audioDeviceName) {
    trace(QStringLiteral("Selected device is %1 \n").arg(audioDeviceName));
    // Attach order decides, whatever the softphone uses.
    if (form.selectByAttachOrder)
        return;
    // Stays null for an empty name or one that no listed device has. That is a valid result: it
    // goes through the same path below and removes the current selection.
    QXDeviceInterface* found = nullptr;
    if (!audioDeviceName.isEmpty()) {
        for (const auto& interface : availableDevicesList) {
            auto* device = interface->device();
            if (device && guarded("onSelectedDevice", [&] { return text(device->c_QXDevice_GetUSBDeviceName()); }) ==
                              audioDeviceName) {
                found = interface.get();
                break;
            }
        }
    }
    // Naming the current headset again ends here, so a running call is not reset by a repeated
    // notification.
    if (found == headSetDelegate)
        return;
    trace(QStringLiteral("Transfer the call controll and Reset the devices\n"));
    // A lock by any process counts, this one included. The previous headset then stays selected,
    // and nothing has been changed yet.
    if (found && found->isHeadSetlocked()) {
        if (form.lockDeviceFollowsSelection)
            trace(QStringLiteral("onSelectedDevice : Device is already locked"));
        return;
    }
    QXDeviceInterface* previous = headSetDelegate;
    headSetDelegate = found;
    if (form.lockDeviceFollowsSelection) {
        // The softphone lock device is switched before the headset, so the call manager already
        // has the new one when setHeadset is called.
        SPDelegate = found;
        calls()->setSP(found);
    }
    calls()->setHeadset(found);
    if (previous && interfaceOf(previous->device()) == previous && previous->isHeadSetlockedBy(this)) {
        // Only a headset locked by this process is reset, which leaves the lights of another
        // program's call alone. The outputs go off while the lock is still held, and the unlock
        // comes last.
        previous->setHeadSetRinger(false);
        previous->setHeadSetOnHold(false);
        previous->setHeadSetMicrophoneMute(false);
        previous->setHeadSetHookState(false);
        previous->unlockHeadSet(this);
    }
}

// Only answers whether a listed device has this USB name. It changes no selection and, unlike
// onSelectedDevice, looks through the list even when attach order decides.
bool QXHeadSetProvider::onSelectedDeviceFound(const QString& audioDeviceName) {
    trace(QStringLiteral("Selected device is %1 \n").arg(audioDeviceName));
    bool found = false;
    if (!audioDeviceName.isEmpty()) {
        for (const auto& interface : availableDevicesList) {
            auto* device = interface->device();
            if (device && guarded("onSelectedDeviceFound",
                                  [&] { return text(device->c_QXDevice_GetUSBDeviceName()); }) == audioDeviceName) {
                found = true;
                break;
            }
        }
    }
    trace(QStringLiteral("Selected device Found : %1 \n").arg(found));
    return found;
}

// Keeps the stored preference in step with the number of devices: it is switched on only for a
// single device that supports TEL_LINE_BUSY. Attaching one such headset stores TRUE, a second one
// stores FALSE, and unplugging one of the two stores TRUE again if the remaining one supports it.
void QXHeadSetProvider::updateSpPresenceValue() {
    // The setting is kept as text, and anything other than "TRUE", a missing value included,
    // counts as off.
    const bool enabled =
        QXUtilities::getValueFromUserDefaultForKey(QStringLiteral("PresenceUpdateEnabled")).toString() ==
        QLatin1String("TRUE");
    trace(QStringLiteral("willEnableSpPresenceUpdate : Enable/Disable the set presence"));
    // An empty list takes this branch too, so unplugging the last device also switches the
    // preference off.
    if (availableDevicesList.size() != 1) {
        trace(QStringLiteral("willEnableSpPresenceUpdate : More than one device is connected"));
        if (enabled) {
            trace(QStringLiteral("willEnableSpPresenceUpdate : Disable the set presence feature"));
            QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("PresenceUpdateEnabled"), QStringLiteral("FALSE"));
        }
        return;
    }
    trace(QStringLiteral("willEnableSpPresenceUpdate : Only one device is connected"));
    auto* device = availableDevicesList.front()->device();
    // Written only when it changes something: a preference that is already on stays on without
    // asking the device whether it supports the parameter.
    if (!enabled && device &&
        guarded("updateSpPresenceValue", [&] { return device->c_QXDevice_IsParameterSupported("TEL_LINE_BUSY"); })) {
        trace(QStringLiteral("willEnableSpPresenceUpdate : Enable the set presence feature"));
        QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("PresenceUpdateEnabled"), QStringLiteral("TRUE"));
    }
}
