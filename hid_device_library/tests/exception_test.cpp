// The texts of the library's exceptions.

#include "QXDeviceAPIException.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace {
// Formats an address with the same stream operator that the expected texts rely on. The format of
// a printed pointer differs between standard libraries, so the tests compare against this text and
// not a fixed one. The const void* parameter also sends nullptr through the pointer overload.
std::string pointerText(const void* p) {
    std::ostringstream s;
    s << p;
    return s.str();
}
}  // namespace

TEST(QXDeviceAPIException, BaseTextIsPrefixAndMessage) {
    // The newline belongs to the message, and what() must keep it.
    QXDeviceAPIException e("Device attribute not found\n");
    EXPECT_STREQ(e.what(), "QX Device API exception happened : Device attribute not found\n");
}

TEST(QXDeviceAPIException, SubclassTextsCarryPrefixHandleAndMessage) {
    // The test uses just the address of this variable, as an opaque handle that must turn up in
    // each text.
    int device = 0;
    const std::string handle = pointerText(&device);
    struct Case {
        // Held through the standard base class, so the check also proves that what() is overridden
        // and reachable by code that catches std::exception.
        std::unique_ptr<std::exception> exception;
        std::string expected;
    };
    // A plain array, because the move-only unique_ptr could not be copied out of a vector's
    // initializer list. The extra arguments, the id 7 and the name LED_HOLD, do not appear in the
    // expected texts: these hold the handle and the message alone.
    Case cases[] = {
        {std::make_unique<DeviceBusyException>(&device, "Device is busy"),
         "Device Busy exception happened : Device Handle {" + handle + "} Error {Device is busy"},
        {std::make_unique<DeviceInvalidException>(&device, "m"),
         "Device Invalid Denied exception happened : Device Handle {" + handle + "} Error {m"},
        {std::make_unique<DeviceTimeoutException>(&device, "m"),
         "Device Timeout exception happened : Device Handle {" + handle + "} Error {m"},
        {std::make_unique<DeviceAccessDeniedException>(&device, "m"),
         "Device Access Denied exception happened : Device Handle {" + handle + "} Error {m"},
        {std::make_unique<DeviceUnknownException>(&device, "m"),
         "Device Unknown exception happened : Device Handle {" + handle + "} Error {m"},
        {std::make_unique<DeviceFilenameInvalidException>(&device, "m"),
         "Device File Name Invalid exception happened : Device Handle {" + handle + "} Error {m"},
        {std::make_unique<DeviceFileNotFoundException>(&device, "m"),
         "Device File Not Found exception happened : Device Handle {" + handle + "} Error {m"},
        {std::make_unique<DeviceTransferErrorException>(&device, "m"),
         "Device Transfer Error exception happened : Device Handle {" + handle + "} Error {m"},
        {std::make_unique<DeviceDetachedException>(&device, "Device removed"),
         "Device Detached exception happened : Device Handle {" + handle + "} Error {Device removed"},
        {std::make_unique<UnsupportedParameterException>(&device, 7, "Parameter id not found"),
         "UnSupported Parameter exception happened : Device Handle {" + handle + "} Error {Parameter id not found"},
        {std::make_unique<UnsupportedParameterNameException>(&device, "LED_HOLD", "Parameter Id not found by name"),
         "UnSupported Parameter Name exception happened : Device Handle {" + handle +
             "} Error {Parameter Id not found by name"},
        {std::make_unique<ParameterAccessViolationException>(&device, 7, "m"),
         "Parameter Access Violation exception happened : Device Handle {" + handle + "} Error {m"},
        {std::make_unique<ParameterTypeMismatchException>(&device, 7, "Parameter is not bool type"),
         "Parameter Type MisMatch exception happened : Device Handle {" + handle +
             "} Error {Parameter is not bool type"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.exception->what(), c.expected);
}

TEST(QXDeviceAPIException, NullHandlePrintsAsTheStreamPrintsANullPointer) {
    // Without a handle argument the exception carries a null one.
    DeviceTimeoutException e("Device timeout");
    EXPECT_EQ(std::string(e.what()),
              "Device Timeout exception happened : Device Handle {" + pointerText(nullptr) + "} Error {Device timeout");
    // The name left out of the text is still available to a handler through its own accessor.
    UnsupportedParameterNameException n(nullptr, "NAME", "x");
    EXPECT_EQ(n.parameterName(), "NAME");
}
