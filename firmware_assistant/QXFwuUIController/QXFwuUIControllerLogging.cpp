/*
 * Sets the program's log level and size limit, then hands the caller's unadjusted values to the
 * manager, if there is one.
 */
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "platform/logging/logging.h"

#include <algorithm>

void QXFwuUIController::setLogLevel(std::int32_t level, std::int64_t logSize) {
    using Level = orvik::logging::Level;
    static constexpr Level levels[] = {Level::off,  Level::critical, Level::error, Level::warning,
                                       Level::info, Level::debug,    Level::trace};
    // The clamp keeps the index inside the table: -3 gives off, 9 gives trace.
    orvik::logging::setLevel(levels[std::clamp(level, 0, 6)]);
    orvik::logging::setMaxSize(static_cast<std::size_t>(std::max(logSize, kLeastLogSize)));
    if (manager_)
        manager_->enableLogs(level, logSize);
}
