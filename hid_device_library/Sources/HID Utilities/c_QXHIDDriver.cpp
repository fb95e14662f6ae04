/*
 * Turns the platform HID manager's callbacks into device records, button events and packets for
 * one delegate. An attach reads the device's elements, sorts their usages into input, output and
 * feature arrays and adds a record to m_devices; input values and usage queries are then looked up
 * in that record by handle, and a removal frees it. An input value is acted on only if its page
 * and usage are in the device's input list. The manager's callbacks capture the driver and use its
 * records, so the destructor closes the manager before it frees them.
 */
#include "c_QXHIDDriver.h"

#include "c_QXDeviceLibraryTrace.h"
#include "c_QXPInterface.h"

#include "platform/hid/vendor_id.h"

#include <algorithm>
#include <exception>
#include <span>

using orvik::hid::Element;
using orvik::hid::ElementType;

namespace {

c_QXHIDDriver* g_sharedDriver = nullptr;

constexpr std::uint16_t k_telephonyPage = 0x0B;
constexpr std::uint16_t k_vendorButtonPage = 0xFF30;

#define DRIVER_TRACE(severity, ...) QXTRACE(k_traceHIDDriver, severity, __VA_ARGS__)

t_HIDUsageInfo usageInfoOf(const Element& element) {
    t_HIDUsageInfo info;
    info.reportId = element.reportId;
    info.absolute = element.relative;
    info.usage = element.usage;
    info.usagePage = element.usagePage;
    // One bit is a button, one wider field a value, several wider fields an array: size 1 count 1,
    // size 8 count 1, size 8 count 4. Other shapes, such as size 1 count 8, match no branch and
    // keep the default usageType.
    if (element.reportSize <= 1 && element.reportCount < 2) {
        info.usageType = k_usageTypeButton;
    } else if (element.reportSize >= 2 && element.reportCount == 1) {
        info.usageType = k_usageTypeValue;
    } else if (element.reportSize >= 2 && element.reportCount >= 2) {
        info.usageType = k_usageTypeValueArray;
    }
    // Bits are rounded up to whole bytes: size 10, count 1 gives (10 + 7) / 8 = 2. Buttons keep
    // the default byteLength.
    if (info.usageType == k_usageTypeValue || info.usageType == k_usageTypeValueArray) {
        info.byteLength = static_cast<std::uint16_t>((element.reportSize * element.reportCount + 7) / 8);
    }
    return info;
}

// Appends the usages of elements of one type to an array, in element order.
void c_QXHIDDriver_ParseElementsArray(const std::vector<Element>& elements, ElementType type,
                                      std::vector<t_HIDUsageInfo>& usages) {
    for (const auto& element : elements) {
        if (element.type == type)
            usages.push_back(usageInfoOf(element));
    }
}

// Picks by priority, not by element order: a single element on the QXP page outweighs many on the
// telephony page. A device with neither gets 0.
std::uint16_t c_QXHIDDriver_GetMainUsagePageFromElementsArray(const std::vector<Element>& elements) {
    auto has = [&](std::uint16_t page) {
        return std::any_of(elements.begin(), elements.end(), [&](const Element& e) { return e.usagePage == page; });
    };
    if (has(k_qxpUsagePage))
        return k_qxpUsagePage;
    if (has(k_telephonyPage))
        return k_telephonyPage;
    return 0;
}

// The caller owns the array, which releaseRecord frees with delete[]. An empty list gives null, to
// be paired with a count of 0.
t_HIDUsageInfo* copyArray(const std::vector<t_HIDUsageInfo>& usages) {
    if (usages.empty())
        return nullptr;
    auto* array = new t_HIDUsageInfo[usages.size()];
    std::copy(usages.begin(), usages.end(), array);
    return array;
}

// The usages of one report type in a record; none for another report type.
std::span<const t_HIDUsageInfo> usagesOf(const t_HIDDeviceInfo& record, t_reportType reportType) {
    switch (reportType) {
        case k_reportTypeInput:
            return {record.inputUsages, record.inputUsageCount};
        case k_reportTypeOutput:
            return {record.outputUsages, record.outputUsageCount};
        case k_reportTypeFeature:
            return {record.featureUsages, record.featureUsageCount};
        default:
            return {};
    }
}

// The first usage of a report type in a record that the predicate selects, or none.
template <class Selects>
const t_HIDUsageInfo* findUsage(const t_HIDDeviceInfo* record, t_reportType reportType, Selects selects) {
    // A device without a record counts as no match, so the queries can pass findRecord's result
    // straight in.
    if (!record)
        return nullptr;
    for (const t_HIDUsageInfo& usage : usagesOf(*record, reportType)) {
        if (selects(usage))
            return &usage;
    }
    return nullptr;
}

}  // namespace

// A driver made through this form has no delegate, and nothing in the class sets one later: it
// keeps records and answers queries but sends no notices.
c_QXHIDDriver* c_QXHIDDriver::c_QXHIDDriver_GetSharedInstance() {
    if (!g_sharedDriver)
        g_sharedDriver = new c_QXHIDDriver();
    return g_sharedDriver;
}

c_QXHIDDriver* c_QXHIDDriver::c_QXHIDDriver_GetSharedInstance(QXHIDDriverDelegateInterface* delegate) {
    if (!g_sharedDriver)
        g_sharedDriver = new c_QXHIDDriver(delegate);
    return g_sharedDriver;
}

// Does nothing if there is no driver. Pointers handed out earlier dangle afterwards.
void c_QXHIDDriver::c_QXHIDDriver_ReleaseSharedInstance() {
    delete g_sharedDriver;
    g_sharedDriver = nullptr;
}

c_QXHIDDriver::c_QXHIDDriver(QXHIDDriverDelegateInterface* delegate) : m_delegate(delegate) {
    c_QXHIDDriver_CreateHIDManager();
}

c_QXHIDDriver::~c_QXHIDDriver() {
    if (m_manager)
        m_manager->close();
    for (auto* record : m_devices)
        releaseRecord(record);
}

void c_QXHIDDriver::c_QXHIDDriver_CreateHIDManager() {
    m_manager = std::make_unique<orvik::hid::Manager>();
    m_manager->setDeviceMatching({.vendorId = orvik::hid::makerVendorId(), .productId = std::nullopt});
    // The callbacks, like m_delegate, are set before open, so a device reported during opening
    // already finds them in place.
    m_manager->setDeviceMatchingCallback(
        [this](const IOHIDDeviceRef& device) { c_QXHIDDriver_DeviceAddedCallBack(device); });
    m_manager->setDeviceRemovalCallback(
        [this](const IOHIDDeviceRef& device) { c_QXHIDDriver_DeviceRemovalCallback(device); });
    m_manager->setInputValueCallback([this](const IOHIDDeviceRef& device, const orvik::hid::Value& value) {
        c_QXHIDDriver_DeviceInputValueCallback(device, value);
    });
    const IOReturn result = m_manager->open();
    // A failed open is only traced: the constructor still completes and m_manager stays set, so a
    // non-null manager does not prove that it opened.
    if (result != IOReturn::success) {
        // The top 6 bits are the system and the low 14 the code: 0xE00002C5 gives system 56 and
        // code 709. The 12 bits between them show only in the hex form.
        const unsigned code = static_cast<unsigned>(result);
        DRIVER_TRACE(
            CRITICAL,
            " c_QXHIDDriver : Unable to open HIDManager. The error return with code %x (system : %u, code : %u) \n",
            code, code >> 26, code & 0x3FFF);
    }
}

void c_QXHIDDriver::c_QXHIDDriver_DeviceAddedCallBack(const IOHIDDeviceRef& device) {
    DRIVER_TRACE(INFO, "c_QXHIDDriver : DeviceAddedCallBack device[%p]\n", static_cast<void*>(device.get()));
    if (!device || !m_manager) {
        DRIVER_TRACE(CRITICAL, "c_QXHIDDriver : DeviceAddedCallBack without device or manager\n");
        return;
    }
    // Library failures are thrown as pointers to heap objects, so the handler catches
    // std::exception* and must delete it. This also ends an exception that the delegate throws
    // from its attach notice.
    try {
        c_QXHIDDriver_OrvikHIDDeviceAttached(device);
    } catch (std::exception* e) {
        DRIVER_TRACE(CRITICAL, "c_QXHIDDriver :DeviceAddedCallBack: %s\n", e->what());
        delete e;
    }
}

void c_QXHIDDriver::c_QXHIDDriver_OrvikHIDDeviceAttached(const IOHIDDeviceRef& device) {
    const std::vector<Element> elements = IOHIDDeviceCopyMatchingElements(device, nullptr);
    if (elements.empty()) {
        DRIVER_TRACE(
            CRITICAL,
            " c_QXHIDDriver::c_QXHIDDriver_OrvikHIDDeviceAttached Failed due to elementCFArrayRef is NULL \n \n");
        return;
    }
    const std::uint32_t locationId = IOHIDDevice_GetLocationID(device);
    // Both checks come before the record is allocated, so the early returns have nothing to free.
    // A device turned away here gets no attach notice, and later queries for it return 3.
    if (locationId == 0) {
        DRIVER_TRACE(CRITICAL,
                     " c_QXHIDDriver::c_QXHIDDriver_OrvikHIDDeviceAttached Failed due to locationID is zero \n \n");
        return;
    }
    auto* record = new t_HIDDeviceInfo;
    record->handle = device;
    record->locationId = locationId;
    record->vendorId = static_cast<std::uint16_t>(IOHIDDevice_GetVendorID(device));
    record->productId = static_cast<std::uint16_t>(IOHIDDevice_GetProductID(device));
    record->versionNumber = static_cast<std::uint16_t>(IOHIDDevice_GetVersionNumber(device));
    record->name = copy_DeviceName(device);
    DRIVER_TRACE(INFO,
                 "c_QXHIDDriver : device attached vendorId[%x] productId[%x] version[%x] locationId[%x] name[%s]\n",
                 record->vendorId, record->productId, record->versionNumber, locationId, record->name.c_str());
    record->mainUsagePage = c_QXHIDDriver_GetMainUsagePageFromElementsArray(elements);

    std::vector<t_HIDUsageInfo> inputs, outputs, features;
    // Both input types share one list, inputMisc first. Lookups take the first match, so this
    // order decides which entry answers when the same page and usage occur twice.
    c_QXHIDDriver_ParseElementsArray(elements, ElementType::inputMisc, inputs);
    c_QXHIDDriver_ParseElementsArray(elements, ElementType::inputButton, inputs);
    c_QXHIDDriver_ParseElementsArray(elements, ElementType::output, outputs);
    c_QXHIDDriver_ParseElementsArray(elements, ElementType::feature, features);
    record->inputUsages = copyArray(inputs);
    record->inputUsageCount = static_cast<std::uint32_t>(inputs.size());
    record->outputUsages = copyArray(outputs);
    record->outputUsageCount = static_cast<std::uint32_t>(outputs.size());
    record->featureUsages = copyArray(features);
    record->featureUsageCount = static_cast<std::uint32_t>(features.size());

    // The record is listed before the delegate hears of the device, so the delegate can query its
    // usages from within the notice.
    m_devices.push_back(record);
    if (m_delegate) {
        DRIVER_TRACE(INFO, "c_QXHIDDriver : Called Delegate method\n");
        m_delegate->QXHIDDeviceAttached(*record);
    }
}

void c_QXHIDDriver::c_QXHIDDriver_DeviceInputValueCallback(const IOHIDDeviceRef& device,
                                                           const orvik::hid::Value& value) {
    DRIVER_TRACE(INFO, "c_QXHIDDriver :DeviceInputValueCallback:ReportID %x  usagePage:%x  usage: %x \n",
                 value.element.reportId, value.element.usagePage, value.element.usage);
    if (!m_delegate) {
        DRIVER_TRACE(CRITICAL, "c_QXHIDDriver :DeviceInputValueCallback: no delegate\n");
        return;
    }
    try {
        c_QXHIDDriver_DispatchInputValue(device, value);
    } catch (std::exception* e) {
        DRIVER_TRACE(CRITICAL, "c_QXHIDDriver :Handle_IOHIDInputValueCallback: %s\n", e->what());
        delete e;
    }
}

void c_QXHIDDriver::c_QXHIDDriver_DispatchInputValue(const IOHIDDeviceRef& device, const orvik::hid::Value& value) {
    const std::uint16_t page = value.element.usagePage;
    const std::uint16_t usage = value.element.usage;
    // The button logic sees just the low 8 bits: 0x101 reads as 1 and 0x100 as 0.
    const std::uint8_t v = static_cast<std::uint8_t>(value.integer & 0xFF);

    t_HIDUsageInfo query;
    query.usagePage = page;
    query.usage = usage;
    // False for a usage the device did not list and for a device without a record; such a value
    // ends in the last branch with a trace.
    const bool known = c_QXHIDDriver_GetUsagePageSupported(query, k_reportTypeInput, device) == 0;

    // Each event gets its own value object holding 0. The receiver has to release it, as
    // c_QXHIDDriverInterface does when it has no delegate.
    auto send = [&](t_buttonEvent event, bool flag) {
        c_object eventValue;
        eventValue.c_object_SetIntValue(0);
        m_delegate->DeviceEvent(device, event, flag, m_delegate, eventValue);
    };
    // Serves both the vendor and the telephony page. Hook is a state, sent for 0 and for 1, while
    // a value such as 2 is ignored. The others fire on a non-zero value and stay silent on 0, so a
    // press and its release give one event.
    auto telephonyButton = [&]() {
        switch (usage) {
            case 0x20:
                if (v == 0)
                    send(k_buttonHook, false);
                else if (v == 1)
                    send(k_buttonHook, true);
                break;
            case 0x21:
                if (v != 0)
                    send(k_buttonFlash, false);
                break;
            case 0x24:
                if (v != 0)
                    send(k_buttonRedial, true);
                break;
            case 0x2F:
                if (v != 0)
                    send(k_buttonMute, false);
                break;
            default:
                break;
        }
    };

    // There is no QXP check here, unlike in the telephony branch, so this page's buttons are sent
    // for QXP devices too.
    if (known && page == k_vendorButtonPage) {
        switch (usage) {
            case 0x97:
                send(k_buttonLineBusy, v != 0);
                break;
            case 0xFFFD:
                if (v != 0)
                    send(k_buttonReject, false);
                break;
            default:
                telephonyButton();
                break;
        }
    } else if (known && page == k_telephonyPage) {
        bool qxp = false;
        // The status can be dropped because the flag is set on success and failure alike. A device
        // that lists the QXP usage has its whole telephony page ignored.
        c_QXHIDDriver_IsQxProtocolSupported(qxp, device);
        if (qxp) {
            DRIVER_TRACE(INFO, "c_QXHIDDriver : InputValueCB: Ignoring Std HID Events \n");
            return;
        }
        DRIVER_TRACE(INFO, "c_QXHIDDriver : QxProtocolNotSupported     \n");
        // Reject is usage 0x07 on this page but 0xFFFD on the vendor page, where 0x07 goes to
        // telephonyButton and is ignored.
        if (usage == 0x07) {
            if (v != 0)
                send(k_buttonReject, false);
        } else {
            telephonyButton();
        }
    } else if (known && page == k_qxpUsagePage && usage == k_qxpUsage) {
        if (value.bytes.empty())
            return;
        // Ownership of the packet passes to the delegate's side, which frees it with delete[], so
        // it must come from new[]. The bytes are copied because the originals belong to the
        // callback's value.
        auto* packet = new std::uint8_t[value.bytes.size()];
        std::copy(value.bytes.begin(), value.bytes.end(), packet);
        DRIVER_TRACE(INFO, "c_QXHIDDriver : InputValueCB: QX Protocol data is received \n");
        m_delegate->QXHIDDeviceInputValueCallback(device, packet, static_cast<long>(value.bytes.size()), m_delegate);
    } else {
        DRIVER_TRACE(INFO, "c_QXHIDDriver : InputValueCB: Usage Page not Supported \n");
    }
}

void c_QXHIDDriver::c_QXHIDDriver_DeviceRemovalCallback(const IOHIDDeviceRef& device) {
    DRIVER_TRACE(INFO, "c_QXHIDDriver : DeviceRemovalCallback device[%p]\n", static_cast<void*>(device.get()));
    if (!m_manager) {
        DRIVER_TRACE(CRITICAL, "c_QXHIDDriver : DeviceRemovalCallback without manager\n");
        return;
    }
    try {
        // The delegate is told while the record still exists, so it can still query the device. It
        // is also told of a device that was turned away at attach.
        if (m_delegate)
            m_delegate->QXHIDDeviceDetached(device);
        c_QXHIDDriver_RemoveDeviceInfoFromList(device);
    } catch (std::exception* e) {
        DRIVER_TRACE(CRITICAL, "c_QXHIDDriver :DeviceRemovedCallBack: %s\n", e->what());
        delete e;
    }
}

void c_QXHIDDriver::c_QXHIDDriver_RemoveDeviceInfoFromList(const IOHIDDeviceRef& device) {
    auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](t_HIDDeviceInfo* r) { return r->handle == device; });
    if (it == m_devices.end())
        return;
    releaseRecord(*it);
    m_devices.erase(it);
}

// Empty lists are null, which delete[] accepts. Copies of the record share these arrays and must
// not use them after this.
void c_QXHIDDriver::releaseRecord(t_HIDDeviceInfo* record) {
    delete[] record->inputUsages;
    delete[] record->outputUsages;
    delete[] record->featureUsages;
    delete record;
}

t_HIDDeviceInfo* c_QXHIDDriver::findRecord(const IOHIDDeviceRef& device) const {
    for (auto* record : m_devices) {
        if (record->handle == device)
            return record;
    }
    return nullptr;
}

// query is both input and output: its page and usage select the entry, and the remaining fields
// are filled from it. On 3 it is left unchanged.
int c_QXHIDDriver::c_QXHIDDriver_GetUsageInfo(t_HIDUsageInfo& query, t_reportType reportType,
                                              const IOHIDDeviceRef& device) {
    const t_HIDUsageInfo* found = findUsage(findRecord(device), reportType, [&](const t_HIDUsageInfo& usage) {
        return usage.usagePage == query.usagePage && usage.usage == query.usage;
    });
    if (!found)
        return 3;
    query.reportId = found->reportId;
    query.absolute = found->absolute;
    query.usageType = found->usageType;
    query.byteLength = found->byteLength;
    return 0;
}

int c_QXHIDDriver::c_QXHIDDriver_GetUsagePageSupported(t_HIDUsageInfo& query, t_reportType reportType,
                                                       const IOHIDDeviceRef& device) {
    // Only input usages are answered for: an output or feature query gets 3 even if the device
    // lists the usage. query is not written to on either path.
    if (reportType != k_reportTypeInput)
        return 3;
    const t_HIDUsageInfo* found = findUsage(findRecord(device), reportType, [&](const t_HIDUsageInfo& usage) {
        return usage.usagePage == query.usagePage && usage.usage == query.usage;
    });
    return found ? 0 : 3;
}

int c_QXHIDDriver::c_QXHIDDriver_GetUsageArraySupported(t_HIDUsageInfo& query, t_reportType reportType,
                                                        const IOHIDDeviceRef& device) {
    // query.usage takes no part and keeps its value. If a report holds several usages of the page,
    // the first one listed supplies the result.
    const t_HIDUsageInfo* found = findUsage(findRecord(device), reportType, [&](const t_HIDUsageInfo& usage) {
        return usage.usagePage == query.usagePage && usage.reportId == query.reportId;
    });
    if (!found)
        return 3;
    query.absolute = found->absolute;
    query.usageType = found->usageType;
    query.byteLength = found->byteLength;
    return 0;
}

int c_QXHIDDriver::c_QXHIDDriver_IsQxProtocolSupported(bool& supported, const IOHIDDeviceRef& device) {
    t_HIDUsageInfo query;
    query.usagePage = k_qxpUsagePage;
    query.usage = k_qxpUsage;
    const int status = c_QXHIDDriver_GetUsagePageSupported(query, k_reportTypeInput, device);
    supported = status == 0;
    return status;
}

int c_QXHIDDriver::c_QXHIDDriver_GetAttachedDeviceCount() {
    // Counts the manager's devices, not m_devices, so the result can differ from the size of
    // deviceList() when a device was turned away at attach.
    return m_manager ? static_cast<int>(m_manager->devices().size()) : 0;
}
