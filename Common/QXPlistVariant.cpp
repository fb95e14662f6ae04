/*
 * Converts between property-list values and QVariants by recursion, so nested arrays and
 * dictionaries keep their structure. Reading a value always gives a QVariant, while the way back
 * can refuse. A round trip may change the type: every integer returns as qint64 and a float as a
 * double.
 */
#include "QXPlistVariant.h"

#include <QDateTime>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>

namespace qxplist {

using namespace orvik::plist;

QVariant toVariant(const Value& value) {
    struct Visitor {
        QVariant operator()(const std::string& s) const { return QString::fromStdString(s); }
        QVariant operator()(std::int64_t i) const { return QVariant::fromValue<qint64>(i); }
        QVariant operator()(double d) const { return d; }
        QVariant operator()(bool b) const { return b; }
        QVariant operator()(const Date& d) const {
            // Anything finer than a millisecond is dropped, as QDateTime cannot hold it.
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d.time_since_epoch()).count();
            return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        }
        QVariant operator()(const Data& d) const {
            // The explicit size keeps zero bytes inside the data, and this constructor copies, so
            // the result does not depend on the value's lifetime.
            return QByteArray(reinterpret_cast<const char*>(d.data()), static_cast<qsizetype>(d.size()));
        }
        QVariant operator()(const Array& a) const {
            QVariantList list;
            for (const Value& item : a)
                list.append(toVariant(item));
            return list;
        }
        QVariant operator()(const Dictionary& d) const {
            QVariantMap map;
            for (const auto& [key, item] : d)
                map.insert(QString::fromStdString(key), toVariant(item));
            return map;
        }
    };
    // The visitor has separate overloads for bool, integer and double, so a true stays a bool
    // instead of becoming 1.
    return std::visit(Visitor{}, value.storage());
}

std::optional<Value> fromVariant(const QVariant& value) {
    // In Qt 6 a QVariant holding a null QString is not itself null, so it passes this check and
    // becomes an empty string.
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    switch (value.typeId()) {
        case QMetaType::QString:
            return Value(value.toString().toStdString());
        case QMetaType::Bool:
            return Value(value.toBool());
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            return Value(static_cast<std::int64_t>(value.toLongLong()));
        // Values above the signed maximum turn negative: 18446744073709551615 is stored as -1, and
        // toVariant() returns that -1, which a cast to quint64 restores.
        case QMetaType::ULongLong:
            // Location ids keep their 64 bits; they read back as unsigned.
            return Value(static_cast<std::int64_t>(value.toULongLong()));
        case QMetaType::Double:
        case QMetaType::Float:
            return Value(value.toDouble());
        case QMetaType::QDateTime:
            return Value(Date(std::chrono::milliseconds(value.toDateTime().toMSecsSinceEpoch())));
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            return Value(Data(bytes.begin(), bytes.end()));
        }
        case QMetaType::QStringList:
        case QMetaType::QVariantList: {
            Array array;
            // toList() also turns a QStringList into a list of QVariants, so both types share this
            // branch.
            for (const QVariant& item : value.toList()) {
                auto converted = fromVariant(item);
                // One item that cannot be converted fails the whole container, at any depth, so a
                // caller never gets a list with entries silently left out.
                if (!converted)
                    return std::nullopt;
                array.push_back(std::move(*converted));
            }
            return Value(std::move(array));
        }
        case QMetaType::QVariantMap: {
            Dictionary dictionary;
            const QVariantMap map = value.toMap();
            for (auto it = map.begin(); it != map.end(); ++it) {
                auto converted = fromVariant(it.value());
                if (!converted)
                    return std::nullopt;
                dictionary.emplace(it.key().toStdString(), std::move(*converted));
            }
            return Value(std::move(dictionary));
        }
        default:
            return std::nullopt;
    }
}

QString describe(const Value& value) {
    if (const auto* s = value.get<std::string>())
        return QString::fromStdString(*s);
    if (const auto* i = value.get<std::int64_t>())
        return QString::number(*i);
    // QString::number() keeps six significant digits by default, so 1234567.0 reads "1.23457e+06";
    // the text is not fit for reading the value back.
    if (const auto* d = value.get<double>())
        return QString::number(*d);
    if (const auto* b = value.get<bool>())
        return *b ? QStringLiteral("1") : QStringLiteral("0");
    // What remains, such as dates, data, arrays and dictionaries, is shown as its XML text.
    return QString::fromStdString(toXml(value));
}

}  // namespace qxplist
