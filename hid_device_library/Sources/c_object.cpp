/*
 * Keeps value, type and size in step: each setter releases the old storage, allocates the new and
 * then records its kind and size. The kind decides how the storage is later freed, so changing
 * type alone would lead to the wrong delete. Copies share storage, so a setter called on one
 * leaves the others dangling.
 */
#include "c_object.h"

#include <cstring>

c_object::c_object(const std::string& text) {
    c_object_SetStringValue(text);
}

void c_object::c_object_SetBoolValue(bool v) {
    c_object_deleteObject();
    value = new std::uint8_t(v ? 1 : 0);
    type = k_objectBool;
    size = 1;
}

void c_object::c_object_SetByteValue(std::uint8_t v) {
    c_object_deleteObject();
    value = new std::uint8_t(v);
    type = k_objectByte;
    size = 1;
}

void c_object::c_object_SetIntValue(std::int32_t v) {
    c_object_deleteObject();
    value = new std::int32_t(v);
    type = k_objectInt;
    size = 4;
}

void c_object::c_object_SetStringValue(const std::string& v) {
    c_object_deleteObject();
    value = new std::string(v);
    type = k_objectString;
    size = v.size();
}

void c_object::c_object_SetArrayValue(const std::uint8_t* bytes, std::uint64_t length) {
    // The old storage is already gone here, so bytes must not point into this object's own array.
    // A length of 0 still gives a non-null pointer.
    c_object_deleteObject();
    auto* storage = new std::uint8_t[length];
    if (length > 0 && bytes)
        std::memcpy(storage, bytes, length);
    value = storage;
    type = k_objectByteArray;
    size = length;
}

void c_object::c_object_deleteObject() {
    if (value) {
        switch (type) {
            case k_objectBool:
            case k_objectByte:
                delete static_cast<std::uint8_t*>(value);
                break;
            case k_objectInt:
                delete static_cast<std::int32_t*>(value);
                break;
            case k_objectString:
                delete static_cast<std::string*>(value);
                break;
            case k_objectByteArray:
                delete[] static_cast<std::uint8_t*>(value);
                break;
            default:
                break;  // an unknown kind is not ours to release
        }
    }
    // Clearing the pointer makes a second call harmless.
    value = nullptr;
    type = k_objectNone;
    size = 0;
}
