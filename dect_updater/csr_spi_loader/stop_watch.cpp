#include "dect_updater/csr_spi_loader/include/chiputil/stop_watch.h"

#include <thread>

namespace chiputil {

void HiResClockSleepMilliSec(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace chiputil
