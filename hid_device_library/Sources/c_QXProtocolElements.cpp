// HID element access of the protocol interface: element lookups, button outputs and features, and
// firmware-data transfers over value-array elements.

#include "c_QXProtocolInterface.h"

#include "QXDeviceAPIException.h"
#include "c_QXDeviceLibraryTrace.h"
#include "c_QXHIDDriver.h"

#include "platform/hid/queue.h"
#include "platform/time/clock.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#define PROTOCOL_TRACE(severity, ...) QXTRACE(k_traceProtocolInterface, severity, __VA_ARGS__)

using orvik::hid::Element;
using orvik::hid::ElementType;

namespace {

// The first element of the page and usage whose type fits the report type.
IOHIDElementRef firstFitting(const IOHIDDeviceRef& device, std::uint16_t usagePage, std::uint16_t usage,
                             t_reportType reportType, ElementType inputType) {
    // An empty result means no element was found. A missing device gives the same result, so
    // callers need only one test for both.
    if (!device)
        return std::nullopt;
    // Page and usage are narrowed down by the matching, so the loop only has to compare element
    // types and takes the first hit in the order the device lists them.
    const t_elementMatching matching = CreateElementMatchingDictionaryForPage(usagePage, usage);
    for (const Element& element : IOHIDDeviceCopyMatchingElements(device, &matching)) {
        bool fits;
        switch (reportType) {
            case k_reportTypeInput:
                // inputType matters only here: it separates inputMisc from inputButton elements
                // that share a page and usage. Outputs and features have one element type each, so
                // for them the data lookup and the button lookup find the same element.
                fits = element.type == inputType;
                break;
            case k_reportTypeOutput:
                fits = element.type == ElementType::output;
                break;
            case k_reportTypeFeature:
                fits = element.type == ElementType::feature;
                break;
            default:
                // A report type outside the three cases above accepts the first matching element,
                // whatever its type.
                fits = true;
                break;
        }
        if (fits)
            return element;
    }
    return std::nullopt;
}

}  // namespace

// Looks up the element that carries whole packets. It differs from the button lookup only for
// input reports, where it accepts inputMisc and skips inputButton. It needs no interface object,
// so the identity queries call it with just a device.
IOHIDElementRef c_QXProtocolInterface::c_QXProtocolInterface_GetHIDDataElementForPage(const IOHIDDeviceRef& device,
                                                                                      std::uint16_t usagePage,
                                                                                      std::uint16_t usage,
                                                                                      t_reportType reportType) {
    PROTOCOL_TRACE(INFO, "Get HID Data Element Page, device handle[%p]", static_cast<void*>(device.get()));
    IOHIDElementRef element = firstFitting(device, usagePage, usage, reportType, ElementType::inputMisc);
    if (element)
        PROTOCOL_TRACE(INFO, "Data Element is found for page[%d]", usagePage);
    return element;
}

// The button counterpart of the data lookup: for input reports it accepts only inputButton
// elements. The setters and the getter below use it with output or feature reports and treat an
// empty result as IOReturn::error.
IOHIDElementRef c_QXProtocolInterface::c_QXProtocolInterface_GetHIDButtonElementForPage(const IOHIDDeviceRef& device,
                                                                                        std::uint16_t usagePage,
                                                                                        std::uint16_t usage,
                                                                                        t_reportType reportType) {
    PROTOCOL_TRACE(INFO, "Get HID Button Element Page, device handle[%p]", static_cast<void*>(device.get()));
    IOHIDElementRef element = firstFitting(device, usagePage, usage, reportType, ElementType::inputButton);
    if (element)
        PROTOCOL_TRACE(INFO, "Button Element is found for page[%d]", usagePage);
    return element;
}

// Finds the element for firmware data by report id and shape. The first inputMisc or output
// element with the given report id wins, provided its report size and report count are both at
// least 2. For example, size 8 with count 63 qualifies, while a one-bit field with count 8 does
// not.
IOHIDElementRef c_QXProtocolInterface::c_QXProtocolInterface_GetHIDArrayElementForPage(const IOHIDDeviceRef& device,
                                                                                       std::uint16_t usagePage,
                                                                                       std::uint16_t usage,
                                                                                       std::uint8_t reportId,
                                                                                       t_reportType reportType) {
    PROTOCOL_TRACE(CRITICAL, "GetHIDArrayElementForPage page =%d usage=%d reportID=%d elementType=%d", usagePage, usage,
                   reportId, reportType);
    if (!device)
        return std::nullopt;
    // No matching criteria are passed, so the test inside the loop does all the choosing.
    for (const Element& element : IOHIDDeviceCopyMatchingElements(device, nullptr)) {
        if ((element.type == ElementType::inputMisc || element.type == ElementType::output) &&
            element.reportId == reportId && element.reportSize >= 2 && element.reportCount >= 2) {
            PROTOCOL_TRACE(INFO, "Found HID Array Element , device handle[%p]", static_cast<void*>(device.get()));
            return element;
        }
    }
    return std::nullopt;
}

// ---- button outputs and features ----

IOReturn c_QXProtocolInterface::c_QXProtocolInterface_SetButtonOutput(const IOHIDDeviceRef& device,
                                                                      std::uint16_t usagePage, std::uint16_t usage,
                                                                      bool value) {
    PROTOCOL_TRACE(INFO, "Set Button Output elemnt for device handle[%p]", static_cast<void*>(device.get()));
    const IOHIDElementRef element =
        c_QXProtocolInterface_GetHIDButtonElementForPage(device, usagePage, usage, k_reportTypeOutput);
    if (!element)
        return IOReturn::error;
    const IOReturn result = setIntegerValue(device, *element, value ? 1 : 0);
    if (result != IOReturn::success) {
        const unsigned code = static_cast<unsigned>(result);
        // The hexadecimal code is also printed in two parts: the top six bits as the system and
        // the low 14 bits as the code. 0xE00002C0, for instance, gives system 56 and code 704. The
        // 12 bits in between show only in the hexadecimal form.
        PROTOCOL_TRACE(INFO, "Set Button Output elemnt for device Failed [%x] (system %d, code %d)\n ", code,
                       code >> 26, code & 0x3FFF);
    }
    PROTOCOL_TRACE(INFO, "Result of Set Button Output elemnt is [%d]", static_cast<int>(result));
    return result;
}

// Runs the static helper under m_mutex and turns its IOReturn into a status, which may become an
// exception. On a removed device it returns quietly after a trace, unlike
// c_QXPInterface_SetButtonFeature, which throws.
void c_QXProtocolInterface::c_QXPInterface_SetButtonOutput(std::uint16_t usagePage, std::uint16_t usage, bool value,
                                                           bool flag) {
    (void)flag;  // the value sent is the same for relative and absolute outputs
    if (m_removed) {
        PROTOCOL_TRACE(CRITICAL, "Device is already removed , Set Button Output will not processed");
        return;
    }
    try {
        // The guard belongs to the try block, so the mutex is already released when the handler
        // below traces and throws again.
        const std::lock_guard lock(m_mutex);
        const IOReturn result = c_QXProtocolInterface_SetButtonOutput(m_device, usagePage, usage, value);
        const t_returnCode status = c_QXProtocolInterface_ConvertIOReturnToStatusCode(result);
        if (status != k_statusSuccess) {
            PROTOCOL_TRACE(CRITICAL, "Error Sending Button output %x \n ", static_cast<unsigned>(result));
            // This call can return for a status that has no exception of its own. The method then
            // ends normally, and the trace above is the only sign of the failure.
            c_QXProtocolInterface_ThrowDeviceInterfaceException(status);
        }
    } catch (std::exception* e) {
        PROTOCOL_TRACE(INFO, "c_QXPInterface_SetButtonOutput : %s\n", e->what());
        // The same heap object travels on, so it must not be deleted here. Since e is declared as
        // std::exception*, that is the type thrown from now on: callers have to catch
        // std::exception*, because a handler for a pointer to a derived class would no longer
        // match.
        throw e;
    }
}

// Follows the same path as the output setter but looks for a feature element. The result starts as
// an error, so a missing element is traced and returned like a failed transfer.
IOReturn c_QXProtocolInterface::c_QXProtocolInterface_SetButtonFeature(const IOHIDDeviceRef& device,
                                                                       std::uint16_t usagePage, std::uint16_t usage,
                                                                       bool value) {
    PROTOCOL_TRACE(INFO, "Set Button Feature elemnt for device handle[%p]", static_cast<void*>(device.get()));
    const IOHIDElementRef element =
        c_QXProtocolInterface_GetHIDButtonElementForPage(device, usagePage, usage, k_reportTypeFeature);
    IOReturn result = IOReturn::error;
    if (element)
        result = setIntegerValue(device, *element, value ? 1 : 0);
    PROTOCOL_TRACE(INFO, "Result of Set Button Feature elemnt is [%d]", static_cast<int>(result));
    return result;
}

void c_QXProtocolInterface::c_QXPInterface_SetButtonFeature(std::uint16_t usagePage, std::uint16_t usage, bool value) {
    try {
        // The test stands inside the try block so that the exception for a removed device passes
        // through the handler below and is traced like a transfer failure.
        if (m_removed) {
            PROTOCOL_TRACE(CRITICAL, "Device is already removed , set Button Feature will not processed");
            throw new DeviceDetachedException(m_device.get(), "Device removed");
        }
        const std::lock_guard lock(m_mutex);
        const IOReturn result = c_QXProtocolInterface_SetButtonFeature(m_device, usagePage, usage, value);
        const t_returnCode status = c_QXProtocolInterface_ConvertIOReturnToStatusCode(result);
        if (status != k_statusSuccess) {
            PROTOCOL_TRACE(CRITICAL, "set Button Feature is not processed");
            c_QXProtocolInterface_ThrowDeviceInterfaceException(status);
        }
    } catch (std::exception* e) {
        PROTOCOL_TRACE(INFO, "c_QXPInterface_SetButtonFeature : %s\n", e->what());
        throw e;
    }
}

// Writes to result only after a successful read, and any nonzero integer counts as true. On
// failure the caller's value stays as it was.
IOReturn c_QXProtocolInterface::c_QXProtocolInterface_GetButtonFeature(const IOHIDDeviceRef& device,
                                                                       std::uint16_t usagePage, std::uint16_t usage,
                                                                       bool& result) {
    const IOHIDElementRef element =
        c_QXProtocolInterface_GetHIDButtonElementForPage(device, usagePage, usage, k_reportTypeFeature);
    if (!element)
        return IOReturn::error;
    orvik::hid::Value value;
    const IOReturn status = getValue(device, *element, value);
    if (status == IOReturn::success)
        result = value.integer != 0;
    return status;
}

void c_QXProtocolInterface::c_QXPInterface_GetButtonFeature(std::uint16_t usagePage, std::uint16_t usage,
                                                            bool& result) {
    // Returning here leaves result untouched and raises nothing. A caller that needs a known value
    // for a removed device must set it before the call.
    if (m_removed) {
        PROTOCOL_TRACE(CRITICAL, "Device is already removed , get Button Feature will not processed");
        return;
    }
    try {
        const std::lock_guard lock(m_mutex);
        const IOReturn read = c_QXProtocolInterface_GetButtonFeature(m_device, usagePage, usage, result);
        const t_returnCode status = c_QXProtocolInterface_ConvertIOReturnToStatusCode(read);
        if (status != k_statusSuccess) {
            PROTOCOL_TRACE(CRITICAL, "get Button Feature is not processed");
            c_QXProtocolInterface_ThrowDeviceInterfaceException(status);
        }
    } catch (std::exception* e) {
        PROTOCOL_TRACE(INFO, "c_QXPInterface_GetButtonFeature : %s\n", e->what());
        throw e;
    }
}

// ---- firmware data ----

// True when the device's output usage on the command's page and report id is a value array.
bool c_QXProtocolInterface::hidValueArrayForFirmware(const t_HIDFwuCommand& command) {
    // Only page and report id are filled in. The same query object is handed to the driver and
    // read again afterwards for its usage type.
    t_HIDUsageInfo query;
    query.usagePage = command.usagePage;
    // Report ids are 16 bits wide in the command but are looked up as one byte, so 0x0105 is
    // searched as 0x05. The transfer helpers narrow the id in the same way, which keeps this check
    // and the later element lookup on the same report.
    query.reportId = static_cast<std::uint8_t>(command.outputReportId & 0xFF);
    c_QXHIDDriver* driver = c_QXHIDDriver::c_QXHIDDriver_GetSharedInstance();
    // A driver result of 0 is required before the usage type is considered. Both firmware methods
    // make this check before they take m_mutex.
    return driver->c_QXHIDDriver_GetUsageArraySupported(query, k_reportTypeOutput, m_device) == 0 &&
           query.usageType == k_usageTypeValueArray;
}

// Sends the caller's bytes as one value. The data is only borrowed for the call and stays owned by
// the caller.
IOReturn c_QXProtocolInterface::c_QXProtocolInterface_WriteFwData(const IOHIDDeviceRef& device,
                                                                  const t_HIDFwuCommand& command) {
    PROTOCOL_TRACE(INFO, "Write Firmware Data for device handle[%p]", static_cast<void*>(device.get()));
    const IOHIDElementRef element = c_QXProtocolInterface_GetHIDArrayElementForPage(
        device, command.usagePage, 0, static_cast<std::uint8_t>(command.outputReportId), k_reportTypeOutput);
    // A null pointer is accepted when the length is 0, which sends an empty span. A null pointer
    // with a nonzero length is refused before the span is built over it.
    if (!element || (command.dataLength > 0 && !command.data))
        return IOReturn::error;
    return setValue(device, *element, std::span<const std::uint8_t>(command.data, command.dataLength));
}

// Failures reach the caller in two ways: as an exception where the status has one, otherwise as
// the returned status. Success is returned as 0, not as k_statusSuccess, which is 8, so callers
// must compare with 0.
int c_QXProtocolInterface::c_QXPInterface_WriteFwData(t_HIDFwuCommand command) {
    try {
        if (m_removed) {
            PROTOCOL_TRACE(CRITICAL, "Device is already removed , Write Firmware data will not processed");
            throw new DeviceDetachedException(m_device.get(), "Device removed");
        }
        if (!hidValueArrayForFirmware(command)) {
            PROTOCOL_TRACE(CRITICAL, "c_QXPInterface_WriteFwData , no usage array element: nothing sent");
            // An unsuitable report ends with status 9 and no exception, before the mutex is taken
            // or the device is written to.
            return k_statusTransferError;
        }
        PROTOCOL_TRACE(INFO, "c_QXPInterface_WriteFwData , Found Usage Array element ");
        const std::lock_guard lock(m_mutex);
        const IOReturn result = c_QXProtocolInterface_WriteFwData(m_device, command);
        const t_returnCode status = c_QXProtocolInterface_ConvertIOReturnToStatusCode(result);
        if (status != k_statusSuccess) {
            PROTOCOL_TRACE(CRITICAL, " Error Sending firmware data %x \n ", static_cast<unsigned>(result));
            c_QXProtocolInterface_ThrowDeviceInterfaceException(status);
            return status;  // a failure without an exception of its own
        }
        return 0;
    } catch (std::exception* e) {
        PROTOCOL_TRACE(INFO, "c_QXPInterface_WriteFwData : %s\n", e->what());
        throw e;
    }
}

// Sends the command and collects the answer into buffer, which must hold k_qxpPacketSize bytes and
// be zeroed by the caller, since its first byte is read even when nothing arrived. The return
// value tells whether the exchange ran; collected tells whether an answer came.
IOReturn c_QXProtocolInterface::c_QXProtocolInterface_ReadFwData(const IOHIDDeviceRef& device,
                                                                 const t_HIDFwuCommand& command, std::uint8_t* buffer,
                                                                 bool* collected) {
    // Cleared before the first possible return, so that every early exit reports no answer.
    if (collected)
        *collected = false;
    if (!device)
        return IOReturn::noDevice;  // nothing was read: never reported as a read
    std::shared_ptr<orvik::hid::Queue> queue = device->createQueue(orvik::hid::Queue::defaultDepth);
    PROTOCOL_TRACE(INFO, "Read firmware Data for device handle[%p]", static_cast<void*>(device.get()));
    const IOHIDElementRef output = c_QXProtocolInterface_GetHIDArrayElementForPage(
        device, command.usagePage, 0, static_cast<std::uint8_t>(command.outputReportId), k_reportTypeOutput);
    const IOHIDElementRef input = c_QXProtocolInterface_GetHIDArrayElementForPage(
        device, command.usagePage, 0, static_cast<std::uint8_t>(command.inputReportId), k_reportTypeInput);
    if (!output || !input || (command.dataLength > 0 && !command.data))
        return IOReturn::error;
    // The queue has to be listening before the command goes out; an answer arriving between the
    // write and a later start would be lost.
    queue->addElement(*input);
    queue->start();
    const IOReturn sent = setValue(device, *output, std::span<const std::uint8_t>(command.data, command.dataLength));
    // Gives the device time to answer, because the loop below gives up at the first poll that
    // finds nothing. The pause also runs when sending failed.
    orvik::time::sleepFor(std::chrono::milliseconds(50));
    if (sent != IOReturn::success) {
        queue->stop();
        return sent;
    }
    // Takes at most k_queuePolls values, and each one replaces the one before, so the last value
    // read is the one returned.
    for (int i = 0; i < k_queuePolls; ++i) {
        std::optional<orvik::hid::Value> value = queue->copyNextValue();
        if (!value)
            break;
        PROTOCOL_TRACE(INFO, "Read Firmware Data is ");
        // The buffer holds the latest answer, and never more than arrived.
        std::memset(buffer, 0, k_qxpPacketSize);
        // Values longer than 63 bytes are cut to the buffer. If 63 bytes are followed by a value
        // of 20, the clearing above makes the remaining 43 bytes zero instead of leaving the
        // earlier value's tail.
        std::memcpy(buffer, value->bytes.data(), std::min(value->bytes.size(), k_qxpPacketSize));
        if (collected)
            *collected = true;
    }
    // This test only decides about the trace. An answer that starts with a zero byte is still an
    // answer, which is why collected is kept separately.
    if (buffer[0] != 0)
        PROTOCOL_TRACE(INFO, "inPutData is not nil, hence releasing the queue");
    queue->stop();
    // Success is returned even if the queue stayed empty; the caller must look at collected as
    // well.
    return IOReturn::success;
}

// Owns the buffer until it returns it. Each path that ends without an answer, including the
// exception handler, releases it first, so a new exit from this method must do the same.
std::uint8_t* c_QXProtocolInterface::c_QXPInterface_ReadFwData(t_HIDFwuCommand command) {
    // The trailing parentheses zero the array, which the read helper relies on.
    auto* buffer = new std::uint8_t[k_qxpPacketSize]();
    try {
        if (m_removed) {
            PROTOCOL_TRACE(CRITICAL, "Device is already removed , Read Firmware data will not processed");
            throw new DeviceDetachedException(m_device.get(), "Device removed");
        }
        if (!hidValueArrayForFirmware(command)) {
            delete[] buffer;
            return nullptr;
        }
        PROTOCOL_TRACE(INFO, "c_QXPInterface_ReadFwData , Found Usage Array element ");
        const std::lock_guard lock(m_mutex);
        bool collected = false;
        const IOReturn result = c_QXProtocolInterface_ReadFwData(m_device, command, buffer, &collected);
        const t_returnCode status = c_QXProtocolInterface_ConvertIOReturnToStatusCode(result);
        if (status != k_statusSuccess) {
            PROTOCOL_TRACE(CRITICAL, " Error Reading firmware data %x \n ", static_cast<unsigned>(result));
            c_QXProtocolInterface_ThrowDeviceInterfaceException(status);
        }
        // Silence ends here, and so does a failure whose status raised no exception: the helper's
        // failing returns all come before collected becomes true, so the caller gets null and not
        // a buffer of zeros.
        if (!collected) {
            PROTOCOL_TRACE(INFO, "c_QXPInterface_ReadFwData : no answer");
            delete[] buffer;
            return nullptr;
        }
        return buffer;
    } catch (std::exception* e) {
        delete[] buffer;
        PROTOCOL_TRACE(INFO, "c_QXPInterface_ReadFwData : %s\n", e->what());
        throw e;
    }
}
