#include "dect_updater/csr_spi_loader/include/chiputil/stop_watch.h"

namespace chiputil {

void HiResClockSleepMilliSec(int milliseconds) {
    orvik::time::sleepFor(std::chrono::milliseconds(milliseconds));
}

}  // namespace chiputil
