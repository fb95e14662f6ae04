#pragma once
// Values as a device reply or a settings entry carries them. Each holds storage of its own, which
// the test releases with c_object_deleteObject once nothing shares it.

#include "c_object.h"

#include <cstdint>

namespace orvik::testing {

inline c_object boolObject(bool value) {
    c_object object;
    object.c_object_SetBoolValue(value);
    return object;
}

inline c_object byteObject(std::uint8_t value) {
    c_object object;
    object.c_object_SetByteValue(value);
    return object;
}

inline c_object intObject(std::int32_t value) {
    c_object object;
    object.c_object_SetIntValue(value);
    return object;
}

}  // namespace orvik::testing
