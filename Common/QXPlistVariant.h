#pragma once
// Property-list values as the QVariants that callers of the shared utilities handle.

#include "platform/plist/plist.h"

#include <QString>
#include <QVariant>

#include <optional>

namespace qxplist {

QVariant toVariant(const orvik::plist::Value& value);
// None for a null QVariant or a type a property list cannot hold.
std::optional<orvik::plist::Value> fromVariant(const QVariant& value);
// A short text of a value for trace lines.
QString describe(const orvik::plist::Value& value);

}  // namespace qxplist
