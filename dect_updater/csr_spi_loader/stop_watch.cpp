/*
 * Sleeps through orvik::time for the given milliseconds, returning at once for zero or less.
 */
#include "dect_updater/csr_spi_loader/include/chiputil/stop_watch.h"

namespace chiputil {

void HiResClockSleepMilliSec(int milliseconds) {
    if (milliseconds <= 0)
        return;
    orvik::time::sleepFor(std::chrono::milliseconds(milliseconds));
}

}  // namespace chiputil
