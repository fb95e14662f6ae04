/*
 * Defines a family of exceptions that share one base, which holds the bare message and the full
 * text for what(). Two branches add data for handlers: one a parameter id and device handle, the
 * other just the handle. The shorter constructors delegate to the fullest one, filling in a null
 * handle, id 0 or empty strings. Once an exception has been passed on as std::exception*, a
 * handler needs dynamic_cast to get at the added data.
 */
#pragma once
// Failures of device transfers and parameter requests. They are thrown as pointers to heap objects;
// library operations pass them on as std::exception*, and the handler that ends an exception's
// journey deletes it.

#include <cstdint>
#include <exception>
#include <string>

class QXDeviceAPIException : public std::exception {
public:
    QXDeviceAPIException() : QXDeviceAPIException(std::string()) {}
    explicit QXDeviceAPIException(const std::string& message);
    ~QXDeviceAPIException() override = default;
    // The pointer belongs to the exception, so a handler must finish with the text before it
    // deletes the object.
    const char* what() const noexcept override { return text_.c_str(); }

    // The message as given by the thrower, without the prefix and handle that what() adds.
    const std::string& message() const { return message_; }

protected:
    // For the subclasses: the text is their prefix, the device handle and the message.
    QXDeviceAPIException(const char* prefix, const void* device, const std::string& message);

private:
    std::string message_;
    std::string text_;
};

// The exceptions that name a parameter by id.
class QXParameterException : public QXDeviceAPIException {
public:
    // 0 when the thrower gave no id, so 0 does not reliably name a parameter.
    std::int32_t parameterId() const { return parameterId_; }
    const void* device() const { return device_; }

protected:
    // The prefix ends in a blank because the text goes straight on: "UnSupported Parameter "
    // becomes "UnSupported Parameter exception happened : Device Handle {" and so on. The id is
    // not part of the text and can be had only from parameterId().
    QXParameterException(const char* prefix, const void* device, std::int32_t parameterId, const std::string& message)
        : QXDeviceAPIException(prefix, device, message), parameterId_(parameterId), device_(device) {}

private:
    std::int32_t parameterId_;
    // Kept to identify the device; the exception does not own it and never frees it.
    const void* device_;
};

class UnsupportedParameterException : public QXParameterException {
public:
    UnsupportedParameterException() : UnsupportedParameterException(nullptr, 0, std::string()) {}
    explicit UnsupportedParameterException(const std::string& message)
        : UnsupportedParameterException(nullptr, 0, message) {}
    // For a failure that concerns the device but no particular id; parameterId() then returns 0.
    UnsupportedParameterException(const void* device, const std::string& message)
        : UnsupportedParameterException(device, 0, message) {}
    UnsupportedParameterException(const void* device, std::int32_t parameterId, const std::string& message)
        : QXParameterException("UnSupported Parameter ", device, parameterId, message) {}
};

class ParameterAccessViolationException : public QXParameterException {
public:
    ParameterAccessViolationException() : ParameterAccessViolationException(nullptr, 0, std::string()) {}
    explicit ParameterAccessViolationException(const std::string& message)
        : ParameterAccessViolationException(nullptr, 0, message) {}
    ParameterAccessViolationException(const void* device, std::int32_t parameterId, const std::string& message)
        : QXParameterException("Parameter Access Violation ", device, parameterId, message) {}
};

class ParameterTypeMismatchException : public QXParameterException {
public:
    ParameterTypeMismatchException() : ParameterTypeMismatchException(nullptr, 0, std::string()) {}
    explicit ParameterTypeMismatchException(const std::string& message)
        : ParameterTypeMismatchException(nullptr, 0, message) {}
    ParameterTypeMismatchException(const void* device, std::int32_t parameterId, const std::string& message)
        : QXParameterException("Parameter Type MisMatch ", device, parameterId, message) {}
};

// Derives from the base directly, not from QXParameterException, since it has a name and no id. A
// handler for QXParameterException* therefore does not catch it.
class UnsupportedParameterNameException : public QXDeviceAPIException {
public:
    UnsupportedParameterNameException() : UnsupportedParameterNameException(nullptr, std::string(), std::string()) {}
    explicit UnsupportedParameterNameException(const std::string& message)
        : UnsupportedParameterNameException(nullptr, std::string(), message) {}
    // The name is stored apart and does not appear in what(); a trace that needs it must ask
    // parameterName().
    UnsupportedParameterNameException(const void* device, const std::string& parameterName, const std::string& message)
        : QXDeviceAPIException("UnSupported Parameter Name ", device, message),
          device_(device),
          parameterName_(parameterName) {}
    const void* device() const { return device_; }
    const std::string& parameterName() const { return parameterName_; }

private:
    const void* device_;
    std::string parameterName_;
};

// The exceptions of a device transfer, carrying the device handle.
class QXDeviceException : public QXDeviceAPIException {
public:
    const void* device() const { return device_; }

protected:
    // The handle goes both into the text, through the base, and into device_, so handlers need not
    // parse it out.
    QXDeviceException(const char* prefix, const void* device, const std::string& message)
        : QXDeviceAPIException(prefix, device, message), device_(device) {}

private:
    const void* device_;
};

// Makes a transfer exception that differs from its siblings only in type and prefix. The body ends
// without a semicolon, so each use supplies its own. The macro is undefined after the last use and
// does not leak into files that include this header.
#define QX_DEVICE_EXCEPTION(name, prefix)                                                                    \
    class name : public QXDeviceException {                                                                  \
    public:                                                                                                  \
        name() : name(nullptr, std::string()) {}                                                             \
        explicit name(const std::string& message) : name(nullptr, message) {}                                \
        name(const void* device, const std::string& message) : QXDeviceException(prefix, device, message) {} \
    }

QX_DEVICE_EXCEPTION(DeviceAccessDeniedException, "Device Access Denied ");
QX_DEVICE_EXCEPTION(DeviceBusyException, "Device Busy ");
QX_DEVICE_EXCEPTION(DeviceInvalidException, "Device Invalid Denied ");
QX_DEVICE_EXCEPTION(DeviceTimeoutException, "Device Timeout ");
QX_DEVICE_EXCEPTION(DeviceUnknownException, "Device Unknown ");
QX_DEVICE_EXCEPTION(DeviceFilenameInvalidException, "Device File Name Invalid ");
QX_DEVICE_EXCEPTION(DeviceFileNotFoundException, "Device File Not Found ");
QX_DEVICE_EXCEPTION(DeviceTransferErrorException, "Device Transfer Error ");

#undef QX_DEVICE_EXCEPTION

// Written out by hand because, unlike the macro's classes, it has no default constructor: a
// message must be given, while the handle may be left null.
class DeviceDetachedException : public QXDeviceException {
public:
    explicit DeviceDetachedException(const std::string& message) : DeviceDetachedException(nullptr, message) {}
    DeviceDetachedException(const void* device, const std::string& message)
        : QXDeviceException("Device Detached ", device, message) {}
};
