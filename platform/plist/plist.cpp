#include "platform/plist/plist.h"

#include "platform/files/atomic_file.h"

#include <plist/plist.h>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace orvik::plist {

namespace {

// Property-list dates count from 2001-01-01, the Unix clock from 1970-01-01.
constexpr std::int64_t kPlistEpochOffset = 978307200;

struct NodeDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

std::optional<Value> fromNode(plist_t node, int depth) {
    if (!node || depth > 512)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_STRING:
        case PLIST_KEY: {
            char* s = nullptr;
            plist_get_string_val(node, &s);
            std::string out = s ? s : "";
            std::free(s);
            return Value(std::move(out));
        }
        case PLIST_UINT: {
            std::uint64_t u = 0;
            plist_get_uint_val(node, &u);
            return Value(static_cast<std::int64_t>(u));
        }
        case PLIST_UID: {
            std::uint64_t u = 0;
            plist_get_uid_val(node, &u);
            return Value(static_cast<std::int64_t>(u));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return Value(d);
        }
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Value(b != 0);
        }
        case PLIST_DATE: {
            std::int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            auto since = std::chrono::seconds(sec + kPlistEpochOffset) + std::chrono::microseconds(usec);
            return Value(Date(std::chrono::duration_cast<Date::duration>(since)));
        }
        case PLIST_DATA: {
            char* bytes = nullptr;
            std::uint64_t length = 0;
            plist_get_data_val(node, &bytes, &length);
            Data out(bytes, bytes + (bytes ? length : 0));
            std::free(bytes);
            return Value(std::move(out));
        }
        case PLIST_ARRAY: {
            Array out;
            std::uint32_t n = plist_array_get_size(node);
            out.reserve(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                auto item = fromNode(plist_array_get_item(node, i), depth + 1);
                if (!item)
                    return std::nullopt;
                out.push_back(std::move(*item));
            }
            return Value(std::move(out));
        }
        case PLIST_DICT: {
            Dictionary out;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, it, &key, &item);
                if (!key)
                    break;
                std::string name = key;
                std::free(key);
                auto value = fromNode(item, depth + 1);
                if (!value) {
                    std::free(it);
                    return std::nullopt;
                }
                out.emplace(std::move(name), std::move(*value));
            }
            std::free(it);
            return Value(std::move(out));
        }
        default:
            return std::nullopt;
    }
}

plist_t toNode(const Value& value) {
    return std::visit(
        [](const auto& v) -> plist_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return plist_new_string(v.c_str());
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return plist_new_uint(static_cast<std::uint64_t>(v));
            } else if constexpr (std::is_same_v<T, double>) {
                return plist_new_real(v);
            } else if constexpr (std::is_same_v<T, bool>) {
                return plist_new_bool(v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, Date>) {
                auto us = std::chrono::duration_cast<std::chrono::microseconds>(v.time_since_epoch()).count();
                std::int64_t sec = us / 1000000 - kPlistEpochOffset;
                std::int64_t usec = us % 1000000;
                if (usec < 0) {
                    usec += 1000000;
                    sec -= 1;
                }
                return plist_new_date(static_cast<std::int32_t>(sec), static_cast<std::int32_t>(usec));
            } else if constexpr (std::is_same_v<T, Data>) {
                return plist_new_data(reinterpret_cast<const char*>(v.data()), v.size());
            } else if constexpr (std::is_same_v<T, Array>) {
                plist_t array = plist_new_array();
                for (const auto& item : v)
                    plist_array_append_item(array, toNode(item));
                return array;
            } else {
                plist_t dict = plist_new_dict();
                for (const auto& [key, item] : v)
                    plist_dict_set_item(dict, key.c_str(), toNode(item));
                return dict;
            }
        },
        value.storage());
}

// libplist aborts the process when asked for a string or key that holds a NUL character (a raw
// NUL byte in an XML list, a UTF-16 NUL in a binary one). Its XML form writes such a string's
// bytes as they are, so a NUL byte there gives it away before any string is asked for.
bool holdsStringWithNul(plist_t node) {
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    const bool nul = !xml || std::memchr(xml, '\0', length) != nullptr;
    plist_to_xml_free(xml);
    return nul;
}

}  // namespace

const Value* Value::find(std::string_view key) const {
    const auto* dict = get<Dictionary>();
    if (!dict)
        return nullptr;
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
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        return {std::nullopt, "property list too large"};
    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
    Node node(raw);
    if (!node)
        return {std::nullopt, "malformed property list"};
    if (holdsStringWithNul(node.get()))
        return {std::nullopt, "property list holds a string with a NUL character"};
    auto value = fromNode(node.get(), 0);
    if (!value)
        return {std::nullopt, "property list holds an unsupported value"};
    return {std::move(value), {}};
}

ReadResult readFile(const std::filesystem::path& path) {
    std::string error;
    auto bytes = files::readAll(path, &error);
    if (!bytes)
        return {std::nullopt, error};
    auto result = parse(*bytes);
    if (!result)
        result.error = path.string() + ": " + result.error;
    return result;
}

std::string toXml(const Value& value) {
    Node node(toNode(value));
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node.get(), &xml, &length);
    std::string out(xml ? xml : "", xml ? length : 0);
    plist_to_xml_free(xml);
    return out;
}

bool writeFile(const std::filesystem::path& path, const Value& value, std::string* error) {
    return files::writeAtomically(path, toXml(value), error);
}

}  // namespace orvik::plist
