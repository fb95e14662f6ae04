#pragma once
// Applications by the name they show: the installed desktop entry whose "Name" is exactly the text.
// Only entries in the XDG application folders count (the one that takes effect for its id, hidden ones
// excluded), so a name from a setting can start nothing but an installed application.
//
//     if (const auto application = orvik::apps::findByName("Bria 5")) orvik::apps::launch(...);

#include "platform/apps/apps.h"

#include <optional>
#include <string_view>

namespace orvik::apps {

// The first such application in folder order, then file-name order; none for an empty name.
std::optional<Application> findByName(std::string_view name);

}  // namespace orvik::apps
