#pragma once
// The device settings file: per product, the values of the parameters that the computer persists.
// The settings live in memory and the whole file is replaced after every change; a value set again as it
// is stored writes nothing. A save that fails (a full or read-only disk) is traced and leaves the previous
// file as it was; the model keeps the change for the next save. Only a regular file of at most 1 MiB is
// read: anything else at the path (a FIFO, a folder, a device, a file too big or unreadable) is traced
// and left as it is, and the settings start empty. Nothing the user had is written over: what could not
// be read (that, or a document cut short or not of device settings) is moved aside as
// "DeviceSettings.xml.unreadable" (files::keepAside) at the first save, and the new file gets 0644 less
// the umask.
//
// Errors of lookups are raised as pointers to QXDeviceAPIException (caught as std::exception* by the
// library's handlers); the handler that ends their journey deletes them. Saving never raises.

#include "QXParameterModel.h"

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _xmlNode xmlNode;

// The settings of one product. Values set in this run have kind bool, int or string, or no value;
// values read from the file have kind string.
struct c_device {
    std::string productId;
    std::vector<std::unique_ptr<t_parameterValue>> values;

    c_device() = default;
    explicit c_device(std::string id) : productId(std::move(id)) {}
    ~c_device();
    c_device(const c_device&) = delete;
    c_device& operator=(const c_device&) = delete;
};

class c_QXSettings {
public:
    // The most of a settings file that is read: far above what every product of the configuration with all
    // its values takes (a few KiB).
    static constexpr std::size_t kMaxFileBytes = 1024 * 1024;

    // Reads the file, or creates it with no device when it is missing, malformed or of another
    // format version.
    explicit c_QXSettings(const std::string& settingsFilePath);
    virtual ~c_QXSettings();
    c_QXSettings(const c_QXSettings&) = delete;
    c_QXSettings& operator=(const c_QXSettings&) = delete;

    bool c_QXSettings_DeviceInSettingsXML(const std::string& productId);
    void c_QXSettings_DeviceToSettingsXML(const std::string& productId, std::vector<c_deviceParameter> parameters);
    // The stored value converted to the requested type, as fresh storage that the caller releases;
    // for a type without conversion the caller's own default comes back. The empty value when the
    // product or the parameter has no entry (a missing parameter is then stored with the default).
    c_object c_QXSettings_GetSettingsValue(const std::string& productId, std::int32_t parameterId,
                                           t_deviceDataType requestedType, c_object defaultValue);
    void c_QXSettings_ChangeSettingsValue(const std::string& productId, std::int32_t parameterId, c_object value);
    void c_QXSettings_SaveSettings();
    void c_QXSettings_CreateSettingsDoc();
    static std::string c_QXSettings_IntegerToString(std::int32_t value);

private:
    void c_QXSettings_ReadDeviceSettings(xmlNode* root);
    void c_QXSettings_ParseParameterValues(xmlNode* parameterValues, c_device& device);
    std::vector<c_device*> entriesFor(const std::string& productId) const;
    static t_parameterValue* findValue(const std::vector<c_device*>& entries, std::int32_t parameterId);
    bool writeDocument(std::string& text);

    std::string path_;
    std::vector<std::unique_ptr<c_device>> model_;
    // What stood at the path and was not read as settings, known by its inode.
    struct Unread {
        dev_t device;
        ino_t inode;
    };
    void noteUnread();
    std::optional<Unread> unread_;
};
