#pragma once
// The caller-id call manager's trace lines: the core's call-manager category 4 ("Call Manager").

#include "QXCallManagerTrace.h"

namespace callerid {

using ::callManagerTrace;
using ::kCallManagerCategory;

}  // namespace callerid
