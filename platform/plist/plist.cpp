/*
 * Sends property-list reading and writing to the format code and offers typed look-ups on a value.
 * parse picks the binary or the XML reader from the leading bytes, and readFile puts a
 * size-limited file read in front of it. In the other direction, writeFile builds the whole text
 * in memory and touches the file once the writer has raised no refusal.
 */
#include "platform/plist/plist.h"

#include "platform/files/atomic_file.h"
#include "platform/plist/formats.h"

namespace orvik::plist {

const Value* Value::find(std::string_view key) const {
    const auto* dict = get<Dictionary>();
    if (!dict)
        return nullptr;
    // The map's std::less<> lets a string_view be looked up without first building a std::string.
    // The pointer given back points into this value's own map.
    auto it = dict->find(key);
    return it == dict->end() ? nullptr : &it->second;
}

std::optional<std::string> Value::string(std::string_view key) const {
    const Value* v = find(key);
    if (const auto* s = v ? v->get<std::string>() : nullptr)
        return *s;
    return std::nullopt;
}

std::optional<std::int64_t> Value::integer(std::string_view key) const {
    const Value* v = find(key);
    if (const auto* i = v ? v->get<std::int64_t>() : nullptr)
        return *i;
    return std::nullopt;
}

std::optional<bool> Value::boolean(std::string_view key) const {
    const Value* v = find(key);
    if (const auto* b = v ? v->get<bool>() : nullptr)
        return *b;
    return std::nullopt;
}

ReadResult parse(std::string_view bytes) {
    if (bytes.empty())
        return {std::nullopt, "empty property list"};
    // substr clips to the length, so input shorter than six bytes compares unequal and goes to the
    // XML reader.
    if (bytes.substr(0, 6) == "bplist")
        return format::readBinary(bytes);
    return format::readXml(bytes);
}

ReadResult readFile(const std::filesystem::path& path) {
    std::string error;
    auto bytes = files::readAll(path, &error, kMaxFileBytes);
    if (!bytes)
        return {std::nullopt, error};
    auto result = parse(*bytes);
    if (!result)
        result.error = path.string() + ": " + result.error;
    return result;
}

std::string toXml(const Value& value) {
    return format::writeXml(value);
}

bool writeFile(const std::filesystem::path& path, const Value& value, std::string* error) {
    std::string refusal;
    const std::string text = format::writeXml(value, &refusal);
    if (!refusal.empty()) {
        // Written, the file would not read back: keep the one there instead.
        if (error)
            *error = path.string() + ": not written: " + refusal;
        return false;
    }
    return files::writeAtomically(path, text, error);
}

}  // namespace orvik::plist
