/*
 * Keeps a list of parameter values for each product in memory and mirrors it in an XML file. The
 * constructor fills model_ from the file; lookups and changes then work on model_ alone, and
 * storing a value ends in a save that writes the whole model out again. Values loaded from the
 * file are held as text and take the requested type only when they are looked up. A product has to
 * be added with c_QXSettings_DeviceToSettingsXML, or come from the file, before its values can be
 * fetched or changed. unread_ ties loading to saving: it remembers a file that could not be
 * understood, so that the first save moves it aside.
 */
#include "c_QXSettings.h"

#include "QXDeviceAPIException.h"
#include "QXXMLText.h"
#include "QXXmlMessages.h"
#include "c_QXDeviceLibraryTrace.h"
#include "platform/files/atomic_file.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// Both written to new files and compared on load, as exact text: a file that says "2" does not
// match. Changing it makes the next start rewrite existing files in the constructor.
constexpr const char* k_formatVersion = "2.0";

// These deleters let std::unique_ptr release each libxml2 object with its own free function, so
// the many early returns below need no cleanup.
struct ParserContextDeleter {
    void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};
struct DocumentDeleter {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
// Freeing the writer also flushes what it still holds into its buffer, so the buffer has to
// outlive it.
struct WriterDeleter {
    void operator()(xmlTextWriter* writer) const { xmlFreeTextWriter(writer); }
};
struct BufferDeleter {
    void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};

// Throws a pointer to a heap object, so a handler for a reference does not see it; whoever catches
// the pointer has to delete it. Called from inside a catch block, it leaves the function, because
// the other handlers of the same try do not apply.
[[noreturn]] void raise(const char* text) {
    throw new QXDeviceAPIException(text);
}

// Only the pointer type changes and nothing is copied, so the text has to live until the libxml2
// call returns.
const xmlChar* x(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

// xmlGetProp returns a newly allocated string, or null when the attribute is absent; either goes
// straight to xmlTextTaken.
std::string attribute(xmlNode* node, const char* name) {
    return xmlTextTaken(xmlGetProp(node, x(name)));
}

// The last argument asks for entity references to be replaced by their content, so an escaped
// character in the file comes back as the plain one.
std::string text(xmlDoc* document, xmlNode* node) {
    return xmlTextTaken(xmlNodeListGetString(document, node->children, 1));
}

// The type test comes first because the white space between elements shows up as text nodes among
// the children.
bool isElementNamed(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Leading white space, an optional sign and the digits up to the first other character.
std::int32_t decimal(const std::string& text) {
    // Text without digits gives 0, and "12ab" gives 12; neither is reported as an error.
    return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// A stored copy owns its storage; kinds other than bool, int and string are stored as no value.
c_object storedCopy(const c_object& value) {
    c_object copy;
    switch (value.type) {
        case k_objectBool:
            copy.c_object_SetBoolValue(value.boolValue());
            break;
        case k_objectInt:
            copy.c_object_SetIntValue(value.intValue());
            break;
        // A string value with a null pointer is stored as an empty string, so it keeps its kind.
        case k_objectString:
            copy.c_object_SetStringValue(value.stringValue() ? *value.stringValue() : std::string());
            break;
        default:
            break;
    }
    return copy;
}

// Has to name the same kinds as the cases in storedCopy; a kind accepted here but missing there
// would replace a good stored value with no value.
bool isStorableKind(const c_object& value) {
    return value.type == k_objectBool || value.type == k_objectInt || value.type == k_objectString;
}

// A stored value takes only a storable kind; a parameter without one gets an entry in the device.
void storeValue(t_parameterValue* stored, c_device& device, std::int32_t parameterId, const c_object& value) {
    // With an entry at hand, a value of another kind is dropped and the old one stays. Without an
    // entry, the same value still creates one that holds no value, so the id is found from then
    // on.
    if (stored) {
        if (!isStorableKind(value))
            return;
        // The old value is released before the new copy is made, so the value passed in must not
        // be the one held by this entry.
        stored->value.c_object_deleteObject();
        stored->value = storedCopy(value);
        return;
    }
    auto entry = std::make_unique<t_parameterValue>();
    entry->id = parameterId;
    entry->value = storedCopy(value);
    device.values.push_back(std::move(entry));
}

// The form written to the file, also used to compare values. The bool words have to match the
// "true" that c_QXSettings_GetSettingsValue looks for; an entry without a value gives empty text.
std::string valueText(const c_object& value) {
    switch (value.type) {
        case k_objectBool:
            return value.boolValue() ? "true" : "false";
        case k_objectInt:
            return c_QXSettings::c_QXSettings_IntegerToString(value.intValue());
        case k_objectString:
            return value.stringValue() ? *value.stringValue() : std::string();
        default:
            return {};
    }
}

// Calls one step of the writer and reports the failing step's name.
bool writerStep(int result, const char* operation, const char* step) {
    // The libxml2 writer functions return a byte count, or -1 on failure. Zero is a success too,
    // since output may still be waiting in the writer.
    if (result >= 0)
        return true;
    QXTRACE(k_traceSettings, MEDIUM, "%s:testXmlwriterMemory: Error at %s\n", operation, step);
    return false;
}

}  // namespace

// Releases the storage of each value explicitly, the counterpart of the copies made by storedCopy
// and of the strings set while parsing.
c_device::~c_device() {
    for (auto& entry : values)
        entry->value.c_object_deleteObject();
}

// Every outcome leaves a usable object, if need be with an empty model. A missing file is created
// at once, an unreadable one is left alone until the first save, and one that does not parse is
// noted and then replaced by an empty document.
c_QXSettings::c_QXSettings(const std::string& settingsFilePath) : path_(settingsFilePath) {
    std::unique_ptr<xmlParserCtxt, ParserContextDeleter> context(xmlNewParserCtxt());
    if (!context) {
        QXTRACE(k_traceSettings, HIGH, "c_QXSettings: Failed to allocate parser context");
        return;
    }
    QXTRACE(k_traceSettings, INFO, "c_QXSettings:Created new instance of c_deviceSettings");

    // Only a regular file within the cap is read, so a FIFO, a device or a runaway file in its place
    // cannot hold up or swamp the start. What is there but cannot be read stays as it is.
    std::string error;
    auto bytes = orvik::files::readAll(path_, &error, kMaxFileBytes);
    std::error_code status;
    // A folder is handled like an unreadable file, even if readAll returned bytes for it.
    if (bytes && std::filesystem::is_directory(path_, status)) {
        bytes.reset();
        error = path_ + ": not read: it is a folder";
    }
    if (!bytes) {
        // symlink_status looks at the path itself and does not follow it, so a link whose target
        // is gone counts as present and is not taken for a missing file. A status that cannot be
        // determined also lands here, because only a definite not_found leads to a new file.
        if (std::filesystem::symlink_status(path_, status).type() != std::filesystem::file_type::not_found) {
            QXTRACE(k_traceSettings, CRITICAL, "c_QXSettings: Settings file not read: %s", error.c_str());
            noteUnread();
            return;
        }
        QXTRACE(k_traceSettings, MEDIUM, "c_QXSettings: Failed to parse Settings %s", path_.c_str());
        c_QXSettings_CreateSettingsDoc();
        return;
    }

    std::unique_ptr<xmlDoc, DocumentDeleter> document;
    {
        // The enclosing block ends right after the parse, so the message route covers this one
        // call and later messages are not affected.
        const QXXmlMessageRoute route(k_traceSettings);  // a broken file is no news for the client
        document.reset(xmlCtxtReadMemory(context.get(), bytes->data(), static_cast<int>(bytes->size()), path_.c_str(),
                                         nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    }
    if (!document) {
        QXTRACE(k_traceSettings, MEDIUM, "c_QXSettings: Failed to parse Settings %s", path_.c_str());
        // Has to come before the save in c_QXSettings_CreateSettingsDoc: that save moves the old
        // file aside only if unread_ is already set, and would otherwise replace it.
        noteUnread();  // cut short or garbled: what it still holds is the user's
        c_QXSettings_CreateSettingsDoc();
        return;
    }
    xmlNode* root = xmlDocGetRootElement(document.get());
    if (!root) {
        QXTRACE(k_traceSettings, MEDIUM, "c_QXSettings_ReadDeviceSettings: document is empty");
        noteUnread();
        c_QXSettings_CreateSettingsDoc();
        return;
    }
    // With another root element the file is only noted, not rewritten. Its children are still
    // searched for devices below, and the file is moved aside at the first save.
    if (!isElementNamed(root, "deviceSettings")) {
        QXTRACE(k_traceSettings, MEDIUM, "c_QXSettings: %s holds no device settings", path_.c_str());
        noteUnread();
    }
    if (isElementNamed(root, "deviceSettings") && attribute(root, "formatVersion") != k_formatVersion) {
        // The file starts again empty in the current format; the old entries still come into the
        // model below and reach the file with the next save.
        QXTRACE(k_traceSettings, INFO, "c_QXSettings:Calling c_QXSettings_CreateSettingsDoc");
        c_QXSettings_CreateSettingsDoc();
    }
    QXTRACE(k_traceSettings, INFO, "c_QXSettings:Calling  c_QXSettings_ReadDeviceSettings");
    // root belongs to document, which lives until the constructor returns; the entries are copied
    // out of the tree, so nothing in the model points into it.
    c_QXSettings_ReadDeviceSettings(root);
}

c_QXSettings::~c_QXSettings() = default;

void c_QXSettings::c_QXSettings_ReadDeviceSettings(xmlNode* root) {
    if (!root) {
        QXTRACE(k_traceSettings, MEDIUM, "c_QXSettings_ReadDeviceSettings: document is empty");
        raise("setting document is empty");
    }
    for (xmlNode* node = root->children; node; node = node->next) {
        // Only the first six characters are compared, so an element named "device1" is read as
        // well as "device". Saving writes them all back as plain "device".
        if (node->type != XML_ELEMENT_NODE || std::strncmp(reinterpret_cast<const char*>(node->name), "device", 6) != 0)
            continue;
        // Elements with the same productId are not merged: each becomes its own entry, and
        // entriesFor gathers them on lookup.
        auto device = std::make_unique<c_device>(attribute(node, "productId"));
        for (xmlNode* child = node->children; child; child = child->next) {
            if (isElementNamed(child, "parameterValues"))
                c_QXSettings_ParseParameterValues(child, *device);
        }
        QXTRACE(k_traceSettings, INFO, "c_QXSettings: read %zu values of %s", device->values.size(),
                device->productId.c_str());
        model_.push_back(std::move(device));
    }
}

void c_QXSettings::c_QXSettings_ParseParameterValues(xmlNode* parameterValues, c_device& device) {
    for (xmlNode* node = parameterValues->children; node; node = node->next) {
        if (!isElementNamed(node, "parameterValue"))
            continue;
        auto entry = std::make_unique<t_parameterValue>();
        entry->id = decimal(attribute(node, "id"));
        // The file records no kind, so every value is loaded as a string; a saved int 5 comes back
        // as "5" and is converted on request.
        entry->value.c_object_SetStringValue(text(node->doc, node));
        device.values.push_back(std::move(entry));
    }
}

// The pointers stay valid when model_ grows, because the vector moves its unique_ptr elements and
// not the devices themselves. The order is that of the model, so front() is the first device
// stored for the product.
std::vector<c_device*> c_QXSettings::entriesFor(const std::string& productId) const {
    std::vector<c_device*> entries;
    for (const auto& device : model_) {
        if (device->productId == productId)
            entries.push_back(device.get());
    }
    return entries;
}

// The first match wins, in device order and then in entry order; a later entry with the same id is
// never reached. The result points at the entry itself, so callers can change it in place.
t_parameterValue* c_QXSettings::findValue(const std::vector<c_device*>& entries, std::int32_t parameterId) {
    for (c_device* device : entries) {
        for (auto& entry : device->values) {
            if (entry->id == parameterId)
                return entry.get();
        }
    }
    return nullptr;
}

// An empty id is traced and answered with false, without searching the model.
bool c_QXSettings::c_QXSettings_DeviceInSettingsXML(const std::string& productId) {
    if (productId.empty()) {
        QXTRACE(k_traceSettings, CRITICAL, "c_QXSettings_DeviceInSettingsXML productID is nil");
        return false;
    }
    try {
        if (entriesFor(productId).empty())
            return false;
        QXTRACE(k_traceSettings, INFO, "c_QXSettings_DeviceInSettingsXML:set deviceInSettings flag");
        return true;
    } catch (const std::exception&) {
        QXTRACE(k_traceSettings, INFO, "c_QXSettings_DeviceInSettingsXML:Error matching device");
        raise("Error matching device");
    }
}

void c_QXSettings::c_QXSettings_DeviceToSettingsXML(const std::string& productId,
                                                    std::vector<c_deviceParameter> parameters) {
    try {
        std::vector<c_device*> entries = entriesFor(productId);
        // Values go into the first entry of the product, and only that entry is searched for
        // existing ids, even when the file held several.
        c_device* device = entries.empty() ? nullptr : entries.front();
        if (!device) {
            model_.push_back(std::make_unique<c_device>(productId));
            device = model_.back().get();
        }
        // The search runs again for each parameter, so when an id occurs twice in the list the
        // second default replaces the first instead of adding an entry. The file is saved once,
        // after the whole list.
        for (const c_deviceParameter& parameter : parameters)
            storeValue(findValue({device}, parameter.id), *device, parameter.id, parameter.defaultValue);
        c_QXSettings_SaveSettings();
    } catch (std::exception* failure) {
        delete failure;
        QXTRACE(k_traceSettings, MEDIUM, "c_QXSettings_DeviceToSettingsXML:Error adding device");
        raise("Error adding device");
    } catch (const std::exception&) {
        QXTRACE(k_traceSettings, MEDIUM, "c_QXSettings_DeviceToSettingsXML:Error adding device");
        raise("Error adding device");
    }
}

// Returns an object without a value when the product id is empty, the product is unknown, or the
// parameter was not stored until this call. Otherwise the stored value is converted to
// requestedType: the text "12" asked for as an int gives 12, and the bool true gives 1.
c_object c_QXSettings::c_QXSettings_GetSettingsValue(const std::string& productId, std::int32_t parameterId,
                                                     t_deviceDataType requestedType, c_object defaultValue) {
    c_object result;
    if (productId.empty()) {
        QXTRACE(k_traceSettings, CRITICAL, "c_QXSettings_GetSettingsValue productID is nil");
        return result;
    }
    try {
        std::vector<c_device*> entries = entriesFor(productId);
        if (entries.empty())
            return result;
        if (const t_parameterValue* stored = findValue(entries, parameterId)) {
            const c_object& value = stored->value;
            // Null unless the value holds a string, which is how the branches below tell text, the
            // usual case after loading, from values set since the start.
            const std::string* storedText = value.stringValue();
            switch (requestedType) {
                case k_dataTypeByte:
                case k_dataTypeInt16:
                case k_dataTypeInt32:
                    if (value.type == k_objectInt)
                        result.c_object_SetIntValue(value.intValue());
                    else if (storedText)
                        result.c_object_SetIntValue(decimal(*storedText));
                    else if (value.type == k_objectBool)
                        result.c_object_SetIntValue(value.boolValue() ? 1 : 0);
                    break;
                // Only the exact text "true" counts as true; "1" or "True" gives false, while a
                // stored int is true when it is not zero.
                case k_dataTypeBool:
                    if (value.type == k_objectBool)
                        result.c_object_SetBoolValue(value.boolValue());
                    else if (storedText)
                        result.c_object_SetBoolValue(*storedText == "true");
                    else if (value.type == k_objectInt)
                        result.c_object_SetBoolValue(value.intValue() != 0);
                    break;
                case k_dataTypeString:
                    if (value.type != k_objectNone)
                        result.c_object_SetStringValue(valueText(value));
                    break;
                // For any other requested type the stored value is passed over and the caller's
                // default is returned.
                default:
                    result = defaultValue;
                    break;
            }
            return result;
        }
        // Stored now, used from the next initialisation on.
        QXTRACE(k_traceSettings, INFO,
                "c_QXSettings_GetSettingsValue:The product Id not found,set the new value and store it");
        // The null pointer asks for a new entry, which is right here because the search above
        // covered all entries of the product.
        storeValue(nullptr, *entries.front(), parameterId, defaultValue);
        c_QXSettings_SaveSettings();
        return c_object();
    } catch (std::exception* failure) {
        delete failure;
    } catch (const std::exception&) {
    }
    // Reached only after one of the handlers above, since each normal path returns inside the try.
    // The result is released here because no caller will receive it.
    result.c_object_deleteObject();
    QXTRACE(k_traceSettings, INFO, "c_QXSettings_GetSettingsValue:Error matching device in GetSettingsValue");
    raise("Error matching device in GetSettingsValue");
}

// An unknown product is ignored without an error. A parameter not stored yet is added to the first
// entry of the product, while one that is stored is changed in whichever entry holds it.
void c_QXSettings::c_QXSettings_ChangeSettingsValue(const std::string& productId, std::int32_t parameterId,
                                                    c_object value) {
    try {
        std::vector<c_device*> entries = entriesFor(productId);
        if (entries.empty())
            return;
        // The comparison below is by text, so a "5" loaded from the file equals the int 5 and
        // causes no write.
        t_parameterValue* stored = findValue(entries, parameterId);
        // A value set again as it is stored (every start sets the persisted ones) leaves the file alone.
        if (stored && (!isStorableKind(value) || valueText(stored->value) == valueText(value)))
            return;
        storeValue(stored, *entries.front(), parameterId, value);
        c_QXSettings_SaveSettings();
        return;
    } catch (std::exception* failure) {
        delete failure;
    } catch (const std::exception&) {
    }
    QXTRACE(k_traceSettings, MEDIUM, "c_QXSettings_ChangeSettingsValue:Error matching device in ChangeSettingsValue");
    raise("Error matching device in ChangeSettingsValue");
}

// Builds the whole document in memory and fills out only at the end, so on false it is unchanged
// and c_QXSettings_SaveSettings can return without touching the file.
bool c_QXSettings::writeDocument(std::string& out) {
    const char* operation = "c_QXSettings_SaveSettings";
    // Declared before the writer so that it is destroyed after it; on an early return the writer
    // still flushes into this buffer.
    std::unique_ptr<xmlBuffer, BufferDeleter> buffer(xmlBufferCreate());
    if (!buffer) {
        QXTRACE(k_traceSettings, HIGH, "c_QXSettings:testXmlwriterMemory: Error in xml buffer");
        return false;
    }
    std::unique_ptr<xmlTextWriter, WriterDeleter> writer(xmlNewTextWriterMemory(buffer.get(), 0));
    if (!writer) {
        QXTRACE(k_traceSettings, HIGH, "c_QXSettings:testXmlwriterMemory: Error in xml writer\n");
        return false;
    }
    xmlTextWriter* w = writer.get();
    if (!writerStep(xmlTextWriterStartDocument(w, "1.0", "utf-8", nullptr), operation, "xmlTextWriterStartDocument") ||
        !writerStep(xmlTextWriterStartElement(w, x("deviceSettings")), operation, "xmlTextWriterStartElement") ||
        !writerStep(xmlTextWriterWriteAttribute(w, x("formatVersion"), x(k_formatVersion)), operation,
                    "xmlTextWriterWriteAttribute"))
        return false;
    for (const auto& device : model_) {
        if (!writerStep(xmlTextWriterStartElement(w, x("device")), operation, "xmlTextWriterStartElement") ||
            !writerStep(xmlTextWriterWriteAttribute(w, x("productId"), x(device->productId.c_str())), operation,
                        "xmlTextWriterWriteAttribute") ||
            !writerStep(xmlTextWriterStartElement(w, x("parameterValues")), operation, "xmlTextWriterStartElement"))
            return false;
        for (const auto& entry : device->values) {
            // Named strings keep the text alive for the writer calls, which receive bare pointers.
            const std::string id = c_QXSettings_IntegerToString(entry->id);
            const std::string valueString = valueText(entry->value);
            if (!writerStep(xmlTextWriterStartElement(w, x("parameterValue")), operation,
                            "xmlTextWriterStartElement") ||
                !writerStep(xmlTextWriterWriteAttribute(w, x("id"), x(id.c_str())), operation,
                            "xmlTextWriterWriteAttribute") ||
                !writerStep(xmlTextWriterWriteString(w, x(valueString.c_str())), operation,
                            "xmlTextWriterWriteString") ||
                !writerStep(xmlTextWriterEndElement(w), operation, "xmlTextWriterEndElement"))
                return false;
        }
        // The first call closes parameterValues and the second closes device; deviceSettings stays
        // open until xmlTextWriterEndDocument closes it.
        if (!writerStep(xmlTextWriterEndElement(w), operation, "xmlTextWriterEndElement") ||
            !writerStep(xmlTextWriterEndElement(w), operation, "xmlTextWriterEndElement"))
            return false;
    }
    if (!writerStep(xmlTextWriterEndDocument(w), operation, "xmlTextWriterEndDocument"))
        return false;
    writer.reset();  // flushes into the buffer
    out.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
               static_cast<std::size_t>(xmlBufferLength(buffer.get())));
    // The writer spells the encoding in capitals; the file has always named it "utf-8".
    const std::string declared = "encoding=\"UTF-8\"";
    // The match has to lie before the first line break, which limits the change to the XML
    // declaration and leaves stored values alone.
    if (auto at = out.find(declared); at != std::string::npos && at < out.find('\n'))
        out.replace(at, declared.size(), "encoding=\"utf-8\"");
    return true;
}

void c_QXSettings::c_QXSettings_SaveSettings() {
    std::string document;
    if (!writeDocument(document))
        return;  // traced; the file is not touched
    // The file is replaced whole: a failed save (a full or read-only disk) leaves the previous file as it
    // was, and the model keeps its changes for the next save. It costs no device its attach.
    std::string error;
    if (unread_) {
        // What stood at the path when the settings were read, and could not be read, is moved aside before
        // the first save, never written over; not saved while it cannot be moved. Gone or replaced since
        // (another program's save), there is nothing of ours to keep.
        struct stat standing {};
        // Device and inode together identify the file itself, not just its path. lstat is used
        // here as in noteUnread, so for a link both look at the link and the numbers can be
        // compared.
        if (::lstat(path_.c_str(), &standing) == 0 && standing.st_dev == unread_->device &&
            standing.st_ino == unread_->inode) {
            const auto aside = orvik::files::keepAside(path_, &error);
            if (!aside) {
                QXTRACE(k_traceSettings, CRITICAL, "c_QXSettings_SaveSettings:Unable to write settings file: %s",
                        error.c_str());
                // unread_ stays set, so the next save tries the move again before it writes
                // anything.
                return;
            }
            QXTRACE(k_traceSettings, CRITICAL, "c_QXSettings: Unreadable settings file kept as %s", aside->c_str());
        }
        // Cleared after a successful move, and also when another file or none stands at the path,
        // so later saves skip this check.
        unread_.reset();
    }
    if (orvik::files::writeAtomically(path_, document, &error)) {
        QXTRACE(k_traceSettings, INFO, "c_QXSettings_SaveSettings: %zu devices saved", model_.size());
        return;
    }
    QXTRACE(k_traceSettings, CRITICAL, "c_QXSettings_SaveSettings:Unable to write settings file: %s", error.c_str());
}

// If lstat fails, unread_ stays as it was and the next save writes without moving anything aside.
void c_QXSettings::noteUnread() {
    struct stat standing {};
    if (::lstat(path_.c_str(), &standing) == 0)
        unread_ = Unread{standing.st_dev, standing.st_ino};
}

void c_QXSettings::c_QXSettings_CreateSettingsDoc() {
    // At construction the model is still empty, so this writes an empty deviceSettings element.
    c_QXSettings_SaveSettings();
}

// Gives plain decimal digits with a leading minus where needed, the form decimal reads back: -7
// becomes "-7" and then -7 again.
std::string c_QXSettings::c_QXSettings_IntegerToString(std::int32_t value) {
    return std::to_string(value);
}
