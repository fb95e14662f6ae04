#pragma once
// A headset behind a DECT base or a Bluetooth adapter, as its parent device lists it
// (c_QXDevice::attachedHeadsets). The device manager creates and releases these records.

#include "QXParameterModel.h"

#include <cstdint>
#include <vector>

class c_QXDevice;

struct _attachedHeadset {
    std::int32_t address = 0;                         // on the parent's QXP link; its low 8 bits are the QXP address
    c_QXDevice* device = nullptr;                     // the headset's own device object, owned by the record
    std::vector<t_parameterValue>* values = nullptr;  // owned
};
