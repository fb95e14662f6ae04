#pragma once
// Where the firmware information of a product is found on the test server, used instead of the
// configured address when the bundle's "useFennickServer" is on (never in the shipped Info.plist). Every
// row names the local test server on 127.0.0.1; nothing else is reachable through this table.
// A pure lookup; any thread.
//
//     if (auto url = qxFwuTestServerAddress(firmwarePid, productId, [&] { return productTypeId(); })) ...

#include <QString>

#include <functional>
#include <optional>

inline constexpr const char* kQXFwuTestServer = "https://127.0.0.1:8443";

// Rows by firmware-mode product id, then by product id, then (for the TandrilOffice ids) by product type
// id, asked only there. None: no row.
std::optional<QString> qxFwuTestServerAddress(std::optional<int> firmwareModePid, int productId,
                                              const std::function<std::optional<QString>()>& productTypeId);
