#pragma once
// The tagged value that carries every parameter and event value through the library.
//
// A c_object is copied shallowly: copies share the storage. Destroying or overwriting a record
// releases nothing; only c_object_deleteObject or a setter releases the storage, and whoever hands
// a value over says which side does that.

#include <cstdint>
#include <string>

enum t_objectType : std::int32_t {
    k_objectNone = 0,
    k_objectBool = 1,
    k_objectByte = 2,
    k_objectInt = 3,
    k_objectString = 4,    // value points to a std::string
    k_objectByteArray = 5  // value points to size bytes
};

class c_object {
public:
    void* value = nullptr;
    std::int32_t type = k_objectNone;
    std::uint64_t size = 0;

    c_object() = default;
    explicit c_object(const std::string& text);

    void c_object_SetBoolValue(bool v);
    void c_object_SetByteValue(std::uint8_t v);
    void c_object_SetIntValue(std::int32_t v);
    void c_object_SetStringValue(const std::string& v);
    void c_object_SetArrayValue(const std::uint8_t* bytes, std::uint64_t length);
    // Releases the storage by kind and leaves the empty value.
    void c_object_deleteObject();

    // Typed views of the storage; valid only while the record holds that kind.
    bool boolValue() const { return type == k_objectBool && value && *static_cast<const std::uint8_t*>(value) != 0; }
    std::uint8_t byteValue() const {
        return type == k_objectByte && value ? *static_cast<const std::uint8_t*>(value) : 0;
    }
    std::int32_t intValue() const {
        return type == k_objectInt && value ? *static_cast<const std::int32_t*>(value) : 0;
    }
    const std::string* stringValue() const {
        return type == k_objectString ? static_cast<const std::string*>(value) : nullptr;
    }
    const std::uint8_t* bytes() const {
        return type == k_objectByteArray ? static_cast<const std::uint8_t*>(value) : nullptr;
    }
};
