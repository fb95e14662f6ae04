#pragma once
// The HID layer's callbacks use the platform's one main-loop queue (platform/main_loop).

#include "platform/main_loop/main_loop.h"

namespace orvik::hid {

using orvik::dispatchMainLoop;
using orvik::postToMainLoop;
using orvik::setMainLoopWakeHandler;

}  // namespace orvik::hid
