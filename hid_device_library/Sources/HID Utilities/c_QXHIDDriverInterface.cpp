/*
 * Passes the HID driver's notices on to one device delegate, converting each attached device's
 * record into the USB form on the way. The driver holds the shared instance as its delegate, so
 * the two are made together and the driver is destroyed first. Attach data is lent for the length
 * of the call, whereas packets and event values change owner: they go to the delegate, or are
 * freed here when there is none.
 */
#include "c_QXHIDDriverInterface.h"

#include "QXProductTable.h"
#include "c_QXDeviceLibraryTrace.h"
#include "c_QXHIDDriver.h"

#include <exception>
#include <memory>
#include <vector>

namespace {

c_QXHIDDriverInterface* g_sharedInterface = nullptr;

#define INTERFACE_TRACE(severity, ...) QXTRACE(k_traceHIDDriverInterface, severity, __VA_ARGS__)

bool hasRelativeFlagQuirk(const t_HIDDeviceInfo& device) {
    // An entry matches by product id, and one marked onlyVersion0100 also needs version 0x0100: a
    // device at 0x0101 is passed over by such an entry but caught by an unmarked one.
    for (const auto& quirk : QXProductTable::k_relativeFlagQuirks) {
        if (quirk.productId == device.productId && (!quirk.onlyVersion0100 || device.versionNumber == 0x0100))
            return true;
    }
    return false;
}

// Changes the driver's own record: the copy shares its usage arrays.
void clearRelativeFlags(t_HIDDeviceInfo& device) {
    // Input usages are all cleared, output usages only for the three listed below, whatever their
    // page; feature usages stay as they are. Later usage queries to the driver see the cleared
    // flags too.
    for (std::uint32_t i = 0; i < device.inputUsageCount; ++i) {
        device.inputUsages[i].absolute = false;
        INTERFACE_TRACE(INFO, "c_QXHIDDriverInterface : absolute flag cleared for input usage[%x] page[%x]\n",
                        device.inputUsages[i].usage, device.inputUsages[i].usagePage);
    }
    for (std::uint32_t i = 0; i < device.outputUsageCount; ++i) {
        const std::uint16_t usage = device.outputUsages[i].usage;
        if (usage == 0x2A || usage == 0x2B || usage == 0x9E) {
            device.outputUsages[i].absolute = false;
            INTERFACE_TRACE(INFO, "c_QXHIDDriverInterface : absolute flag cleared for output usage[%x] page[%x]\n",
                            usage, device.outputUsages[i].usagePage);
        }
    }
}

// The caller owns the returned list. The entries are copies, so changes to the record's usages
// after this point do not reach them.
std::vector<t_USBUsageInfo>* c_QXHIDDriverInterface_USBConvertUsageInfoForDevice(const t_HIDDeviceInfo& device,
                                                                                 const t_HIDUsageInfo* usages,
                                                                                 std::uint32_t count,
                                                                                 t_reportType reportType) {
    auto* list = new std::vector<t_USBUsageInfo>;
    list->reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        t_USBUsageInfo usage;
        usage.handle = device.handle;
        usage.usagePage = usages[i].usagePage;
        usage.usage = usages[i].usage;
        usage.reportType = reportType;
        usage.reportId = usages[i].reportId;
        usage.absolute = usages[i].absolute;
        usage.usageType = usages[i].usageType;
        usage.byteLength = usages[i].byteLength;
        list->push_back(usage);
    }
    return list;
}

}  // namespace

c_QXHIDDriverInterface* c_QXHIDDriverInterface::c_QXHIDDriverInterface_SharedInstance(c_deviceDelegate* delegate) {
    if (!g_sharedInterface) {
        g_sharedInterface = new c_QXHIDDriverInterface(delegate);
        // The instance must exist first because the driver takes it as its delegate. driver()
        // returns null until the driver's constructor has finished, which includes opening the HID
        // manager. A driver that was already made keeps the delegate it has.
        g_sharedInterface->m_driver = c_QXHIDDriver::c_QXHIDDriver_GetSharedInstance(g_sharedInterface);
    }
    return g_sharedInterface;
}

void c_QXHIDDriverInterface::c_QXHIDDriverInterface_ReleaseSharedInstance() {
    // The driver goes first: it holds a bare pointer to the interface and could otherwise call a
    // deleted object.
    c_QXHIDDriver::c_QXHIDDriver_ReleaseSharedInstance();
    delete g_sharedInterface;
    g_sharedInterface = nullptr;
}

c_QXHIDDriverInterface::c_QXHIDDriverInterface(c_deviceDelegate* delegate) : m_delegate(delegate) {}

c_QXHIDDriverInterface::~c_QXHIDDriverInterface() {
    m_delegate = nullptr;
}

void c_QXHIDDriverInterface::forgetDelegate(const c_deviceDelegate* delegate) {
    // A delegate that is not the current one changes nothing, so it cannot cut off another's
    // notices.
    if (m_delegate == delegate)
        m_delegate = nullptr;
}

void c_QXHIDDriverInterface::QXHIDDeviceAttached(t_HIDDeviceInfo device) {
    if (!m_delegate)
        return;
    // The converted usage lists live only for the delegate's call.
    std::unique_ptr<std::vector<t_USBUsageInfo>> inputs, outputs, features;
    try {
        // Has to come before the conversion, which copies the absolute flags into the lists.
        if (hasRelativeFlagQuirk(device))
            clearRelativeFlags(device);
        t_USBDeviceInfo converted;
        converted.handle = device.handle;
        converted.locationId = device.locationId;
        converted.vendorId = device.vendorId;
        converted.productId = device.productId;
        converted.versionNumber = device.versionNumber;
        converted.name = device.name;
        converted.mainUsagePage = device.mainUsagePage;
        if (device.inputUsageCount != 0) {
            inputs.reset(c_QXHIDDriverInterface_USBConvertUsageInfoForDevice(
                device, device.inputUsages, device.inputUsageCount, k_reportTypeInput));
        } else {
            INTERFACE_TRACE(INFO, "number of Input HID Usages is zero\n");
        }
        if (device.outputUsageCount != 0) {
            outputs.reset(c_QXHIDDriverInterface_USBConvertUsageInfoForDevice(
                device, device.outputUsages, device.outputUsageCount, k_reportTypeOutput));
        } else {
            INTERFACE_TRACE(INFO, "number of output HID Usages is zero\n");
        }
        if (device.featureUsageCount != 0) {
            features.reset(c_QXHIDDriverInterface_USBConvertUsageInfoForDevice(
                device, device.featureUsages, device.featureUsageCount, k_reportTypeFeature));
        } else {
            INTERFACE_TRACE(INFO, "number of output HID Usages is zero\n");
        }
        // A report type without usages is passed as a null list, not an empty one, so the delegate
        // must check before use. The converted record itself is a local and also ends with the
        // call.
        converted.inputUsages = inputs.get();
        converted.outputUsages = outputs.get();
        converted.featureUsages = features.get();
        m_delegate->c_deviceDelegate_DeviceAttached(&converted, m_delegate);
    } catch (std::exception* e) {
        INTERFACE_TRACE(CRITICAL, "c_QXHIDDriverInterface : Exception happend : %s\n", e->what());
        // The exception is passed on, not deleted: the driver's attach callback catches the same
        // pointer and frees it. It travels on as std::exception*, so a handler for a derived
        // pointer type no longer matches.
        throw e;
    }
}

void c_QXHIDDriverInterface::QXHIDDeviceDetached(IOHIDDeviceRef device) {
    if (m_delegate)
        m_delegate->c_deviceDelegate_DeviceDetached(device, m_delegate);
}

void c_QXHIDDriverInterface::QXHIDDeviceInputValueCallback(IOHIDDeviceRef device, std::uint8_t* bytes, long length,
                                                           void* context) {
    (void)context;
    if (m_delegate) {
        // The delegate takes over the packet along with the call. It also receives itself as the
        // context, in place of the one the driver passed.
        m_delegate->c_deviceDelegate_DeviceInputWithResult(device, bytes, length, m_delegate);
    } else {
        delete[] bytes;  // nobody to pass the packet on to
    }
}

void c_QXHIDDriverInterface::DeviceEvent(IOHIDDeviceRef device, t_buttonEvent event, bool flag, void* context,
                                         c_object value) {
    (void)context;
    if (m_delegate) {
        m_delegate->c_deviceDelegate_DeviceEvent(device, event, flag, m_delegate, value);
    } else {
        // With nobody to take the value over, it is released here, as the packet is above.
        value.c_object_deleteObject();
    }
}
