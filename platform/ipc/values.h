#pragma once
// Values that cross between programs, always by value.
//
// In C++ a value is a QVariant. An invalid QVariant() is nil. QString, bool, the integer types, double,
// QByteArray, QStringList, QVariantList (an array) and QVariantMap (a dictionary, and every record, keyed
// by its archive keys) are values; an empty string, array or dictionary is empty, never nil.
//
// On the bus every method argument and every result is the D-Bus type `av` holding at most one variant:
// no element is nil, one element is the value. So nil, empty and a value stay apart for every type.
// Inside arrays and dictionaries there is no nil: a nil entry of a dictionary is left out (a missing key
// reads as nil) and a nil element of an array is dropped.

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

namespace orvik::ipc {

inline bool isNil(const QVariant& value) {
    return !value.isValid();
}

// The first type inside a value, at any depth, that is none of the above, as "float" or "QUrl"; empty
// when the whole value can cross. The integer types are those the bus carries: unsigned 8-bit, and 16,
// 32 and 64-bit either way.
QString nonValueType(const QVariant& value);

// A value made ready for the bus: nil entries left out of its arrays and dictionaries, at every depth.
QVariant withoutNils(const QVariant& value);
QVariantMap withoutNils(const QVariantMap& map);

// The `av` form of one argument or result, and back; back gives none when the argument is not in that form.
QVariant toWire(const QVariant& value);
std::optional<QVariant> fromWire(const QVariant& argument);

// A value as received from the bus (nested QDBusArgument and QDBusVariant) turned into plain Qt values.
QVariant fromBus(const QVariant& received);

}  // namespace orvik::ipc
