#pragma once
// Property-list values and their XML / binary files.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvik::plist {

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;
using Data = std::vector<std::uint8_t>;
using Date = std::chrono::system_clock::time_point;

// One property-list value: string, integer, real, bool, date, data, array or dictionary.
class Value {
public:
    using Storage = std::variant<std::string, std::int64_t, double, bool, Date, Data, Array, Dictionary>;

    Value() : storage_(Dictionary{}) {}
    Value(std::string s) : storage_(std::move(s)) {}
    Value(const char* s) : storage_(std::string(s)) {}
    Value(std::int64_t i) : storage_(i) {}
    Value(int i) : storage_(std::int64_t{i}) {}
    Value(double d) : storage_(d) {}
    Value(bool b) : storage_(b) {}
    Value(Date d) : storage_(d) {}
    Value(Data d) : storage_(std::move(d)) {}
    Value(Array a) : storage_(std::move(a)) {}
    Value(Dictionary d) : storage_(std::move(d)) {}

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(storage_);
    }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&storage_);
    }
    template <class T>
    T* get() {
        return std::get_if<T>(&storage_);
    }

    // The entry of a dictionary, or none when this is no dictionary or has no such key.
    const Value* find(std::string_view key) const;
    // Typed look-ups in a dictionary that give none for a missing key or another type.
    std::optional<std::string> string(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;

    const Storage& storage() const { return storage_; }
    bool operator==(const Value& other) const = default;

private:
    Storage storage_;
};

// A read either gives a value or says why it could not.
struct ReadResult {
    std::optional<Value> value;
    std::string error;
    explicit operator bool() const { return value.has_value(); }
};

// Settings files hold a few kilobytes; anything past this is no property list of ours.
inline constexpr std::size_t kMaxFileBytes = 1024 * 1024;

ReadResult parse(std::string_view bytes);  // XML or binary, told apart by content
// Only a regular file of at most kMaxFileBytes is read; the error says why another was not.
ReadResult readFile(const std::filesystem::path& path);
std::string toXml(const Value& value);
// Written atomically: readers see the old file or the new one, never a half-written one. A value
// that would not read back as it is (a string that XML cannot carry, nesting too deep) is refused
// and leaves the file as it was.
bool writeFile(const std::filesystem::path& path, const Value& value, std::string* error = nullptr);

// The text form (old-style property list): { "key" = "value"; "list" = ( "a", "b" ); "bytes" = <0aff>; }.
// Every key and string is quoted and escaped, so no string can close its quotes and add or replace an
// entry. Integers, reals, booleans and dates are written as the quoted text of their value (the form has
// no other scalar), so they read back as strings. The reader gives strings, data, arrays and dictionaries;
// it takes unquoted words and comments too, refuses a key given twice and nesting past 128.
std::string toText(const Value& value);
ReadResult parseText(std::string_view text);

}  // namespace orvik::plist
