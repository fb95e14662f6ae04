/*
 * Converts values to and from their bus form. Outgoing, toWire() strips nils and wraps what is
 * left in a list of at most one element. Incoming, fromWire() checks that shape before unpacking.
 * fromBus() and fromArgument() call each other until no bus wrapper is left, while nonValueType()
 * only inspects a value.
 */
#include "platform/ipc/values.h"

#include <QDBusArgument>
#include <QDBusVariant>

namespace orvik::ipc {

namespace {

// Later elements move up: [1, nil, 2] becomes [1, 2], so positions do not survive.
QVariantList listWithoutNils(const QVariantList& list) {
    QVariantList out;
    out.reserve(list.size());
    for (const auto& element : list)
        if (!isNil(element))
            out.push_back(withoutNils(element));
    return out;
}

QVariant fromArgument(const QDBusArgument& argument) {
    switch (argument.currentType()) {
        case QDBusArgument::MapType: {
            QVariantMap map;
            argument.beginMap();
            while (!argument.atEnd()) {
                argument.beginMapEntry();
                // Each read advances the argument, and an entry holds its key first. Keep these as
                // two statements: as arguments of one call, their order would be unspecified.
                const QVariant key = fromBus(argument.asVariant());
                const QVariant value = fromBus(argument.asVariant());
                argument.endMapEntry();
                // Keys become text, so an integer key 5 is stored as "5"; a repeated key keeps its
                // last value.
                map.insert(key.toString(), value);
            }
            argument.endMap();
            return map;
        }
        case QDBusArgument::ArrayType: {
            QVariantList list;
            argument.beginArray();
            while (!argument.atEnd())
                list.push_back(fromBus(argument.asVariant()));
            argument.endArray();
            return list;
        }
        // Fields carry no names on the bus, so a structure becomes a list in field order.
        case QDBusArgument::StructureType: {
            QVariantList fields;
            argument.beginStructure();
            while (!argument.atEnd())
                fields.push_back(fromBus(argument.asVariant()));
            argument.endStructure();
            return fields;
        }
        default:
            return fromBus(argument.asVariant());
    }
}

}  // namespace

QString nonValueType(const QVariant& value) {
    // Nil passes at every depth, because withoutNils() drops nested nils before sending.
    if (isNil(value))
        return {};
    switch (value.metaType().id()) {
        case QMetaType::Bool:
        case QMetaType::UChar:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::QString:
        case QMetaType::QByteArray:
        case QMetaType::QStringList:
            return {};
        case QMetaType::QVariantList:
            for (const auto& element : value.toList())
                if (auto type = nonValueType(element); !type.isEmpty())
                    return type;
            return {};
        case QMetaType::QVariantMap: {
            const auto map = value.toMap();
            for (auto it = map.begin(); it != map.end(); ++it)
                if (auto type = nonValueType(it.value()); !type.isEmpty())
                    return type;
            return {};
        }
        default:
            return QString::fromLatin1(value.metaType().name());
    }
}

QVariant withoutNils(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QVariantMap>())
        return withoutNils(value.toMap());
    if (value.metaType() == QMetaType::fromType<QVariantList>())
        return listWithoutNils(value.toList());
    return value;
}

// Only nils go; a container emptied by this stays: {a: nil, b: {c: nil}} becomes {b: {}}.
QVariantMap withoutNils(const QVariantMap& map) {
    QVariantMap out;
    for (auto it = map.begin(); it != map.end(); ++it)
        if (!isNil(it.value()))
            out.insert(it.key(), withoutNils(it.value()));
    return out;
}

QVariant toWire(const QVariant& value) {
    // Nil gives [], an empty string gives [""], and the list [1, 2] gives [[1, 2]], so a list
    // value is not mistaken for the holder.
    QVariantList holder;
    if (!isNil(value))
        holder.push_back(withoutNils(value));
    return holder;
}

std::optional<QVariant> fromWire(const QVariant& argument) {
    if (argument.metaType() != QMetaType::fromType<QDBusArgument>())
        return std::nullopt;
    const auto dbus = qvariant_cast<QDBusArgument>(argument);
    // Without this test, a one-element array of another type, such as "ai", would pass for a
    // wrapped value.
    if (dbus.currentSignature() != QLatin1String("av"))
        return std::nullopt;
    const QVariantList holder = fromBus(argument).toList();
    if (holder.size() > 1)
        return std::nullopt;
    // An empty holder gives an optional that contains an invalid QVariant: nil was received,
    // unlike the nullopt of a malformed argument.
    return holder.isEmpty() ? QVariant() : holder.front();
}

QVariant fromBus(const QVariant& received) {
    if (received.metaType() == QMetaType::fromType<QDBusVariant>())
        return fromBus(qvariant_cast<QDBusVariant>(received).variant());
    if (received.metaType() == QMetaType::fromType<QDBusArgument>())
        return fromArgument(qvariant_cast<QDBusArgument>(received));
    return received;
}

}  // namespace orvik::ipc
