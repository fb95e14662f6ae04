// The pairing history of the USB Bluetooth adapters: which headsets each adapter has
// connected, when last, and whether they are connected now.

#include "QXUtilities.h"

#include "QXPlistVariant.h"
#include "QXPreferenceFile.h"
#include "QXTrace.h"

#include <QDateTime>

namespace {

using orvik::plist::Array;
using orvik::plist::Dictionary;
using orvik::plist::Value;

constexpr int kUtilitiesCategory = 23;
// The list of adapters sits under this key at the top of the preference dictionary. Each adapter's
// own record then holds its headsets under kHeadsetsKey, so the history is nested two lists deep.
// Records already stored are found by these two texts.
constexpr char kAdaptersKey[] = "CorvaneData";
constexpr char kHeadsetsKey[] = "HeadsetData";

void trace(const QString& text, int severity = 2) {
    QXTrace::writeLine(text, kUtilitiesCategory, severity);
}

// Only a real serial number identifies an adapter or headset; a refused one is traced.
bool isRecordableSerial(const QString& serial, const char* operation) {
    // Eleven characters is the shortest serial accepted: a text of ten is refused. The search for
    // the name is case-sensitive.
    if (!serial.isNull() && serial.size() >= 11 && !serial.contains(QLatin1String("Orvik")))
        return true;
    trace(QString::fromLatin1(operation) + " : serial number is not valid " + serial);
    return false;
}

std::string text(const QString& s) {
    return s.toStdString();
}

// A record with nothing to give for the key does not match, even when the wanted text is empty.
bool hasText(const Value& record, const char* key, const QString& wanted) {
    const auto stored = record.string(key);
    return stored && *stored == wanted.toStdString();
}

// The stored number is signed, so it is cast back before comparing. Location 0 is what
// updateCorvaneInfo writes into the record of a detached adapter, so asking for 0 finds such a
// record.
bool hasLocation(const Value& record, quint64 locationID) {
    const auto stored = record.integer("LocationID");
    return stored && static_cast<quint64>(*stored) == locationID;
}

// Location ids are kept as signed 64-bit integers. An id with the top bit set is stored as a
// negative number, for example all 64 bits set as -1, and hasLocation turns it back into the same
// id.
Value location(quint64 locationID) {
    return Value(static_cast<std::int64_t>(locationID));
}

// Seconds since the Unix epoch, with the milliseconds as the fraction: 1500 ms gives 1.5.
double now() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// A failed write is traced and goes no further: the update and clear methods return nothing, so
// their callers do not learn of it.
void writeBack(const QXPreferenceFile& file, const Dictionary& dictionary, const char* operation) {
    const bool written = file.write(dictionary);
    trace(QStringLiteral("%1 :writeToFile returns %2\n").arg(QLatin1String(operation)).arg(written ? 1 : 0));
}

// The adapters as they are stored; none when the file cannot be used or holds none.
std::optional<Array> storedAdapters(const Dictionary& dictionary) {
    auto it = dictionary.find(kAdaptersKey);
    if (it == dictionary.end())
        return std::nullopt;
    // The caller gets a copy of the array. Changes to it reach the file only after it is assigned
    // back under kAdaptersKey and the dictionary is written.
    if (const auto* adapters = it->second.get<Array>())
        return *adapters;
    return std::nullopt;
}

}  // namespace

// Records that an adapter was attached (deviceState 0) or detached (1). Attaching finds the record
// by serial number, detaching by location. With another state the records stay as they are, though
// the file is still written.
void QXUtilities::updateCorvaneInfo(const QString& name, const QString& productID, quint64 locationID,
                                    const QString& serialNumber, int deviceState) {
    if (!isRecordableSerial(serialNumber, "updateCorvaneInfo"))
        return;
    QXPreferenceFile file;
    auto dictionary = file.synchronizedRead();
    // Without a dictionary nothing is written, so a failed read cannot replace the stored history
    // with a list holding just this adapter.
    if (!dictionary)
        return;
    const auto stored = storedAdapters(*dictionary);
    // A missing list starts as an empty one, which lets the first attached adapter create it. The
    // optional itself is kept for the test before the write.
    Array adapters = stored.value_or(Array{});

    if (deviceState == 1) {
        for (Value& adapter : adapters) {
            if (!hasLocation(adapter, locationID))
                continue;
            // The record has just matched on a key, so it is taken to be a dictionary and the
            // pointer is not tested.
            auto& record = *adapter.get<Dictionary>();
            // Zeroing the location keeps a later device at the same place from matching this
            // record. The serial number, the name and the headsets remain as history.
            record["LocationID"] = location(0);
            // The key is counted first because operator[] would add an empty entry to an adapter
            // that has no headsets yet. Losing the adapter also ends the connection of its
            // headsets, so they are all marked.
            if (auto* headsets = record.count(kHeadsetsKey) ? record[kHeadsetsKey].get<Array>() : nullptr) {
                for (Value& headset : *headsets) {
                    if (auto* entry = headset.get<Dictionary>())
                        (*entry)["ConnectedState"] = Value("DISCONNECTED");
                }
            }
            break;
        }
    } else if (deviceState == 0) {
        bool known = false;
        // There is no break here: if several records carry the serial number, all of them get the
        // new location and product id. The stored device name is left alone.
        for (Value& adapter : adapters) {
            if (!hasText(adapter, "SerialNo", serialNumber))
                continue;
            auto& record = *adapter.get<Dictionary>();
            record["LocationID"] = location(locationID);
            record["ProductID"] = Value(text(productID));
            known = true;
        }
        if (!known) {
            // A new record starts without a headset list; updateHeadsetInfo adds one when the
            // first headset connects.
            adapters.push_back(Value(Dictionary{{"DeviceName", Value(text(name))},
                                                {"ProductID", Value(text(productID))},
                                                {"LocationID", location(locationID)},
                                                {"SerialNo", Value(text(serialNumber))}}));
        }
    }
    // An empty list is stored only if a list was there before, so detaching an unknown adapter
    // does not create the key.
    if (stored || !adapters.empty())
        (*dictionary)[kAdaptersKey] = Value(adapters);
    writeBack(file, *dictionary, "updateCorvaneInfo");
}

// Records that a headset connected (deviceState 0) or disconnected (1). The headset is filed under
// the adapter found at locationID, so updateCorvaneInfo must have stored that location first.
void QXUtilities::updateHeadsetInfo(const QString& name, const QString& productID, quint64 locationID,
                                    const QString& serialNumber, int deviceState) {
    if (!isRecordableSerial(serialNumber, "updateHeadsetInfo"))
        return;
    QXPreferenceFile file;
    auto dictionary = file.synchronizedRead();
    if (!dictionary)
        return;
    auto adapters = storedAdapters(*dictionary);
    if (!adapters) {
        trace(QStringLiteral("updateHeadsetInfo : no adapter is known"));
        return;
    }

    // This points into the adapters array, so the array must not grow or shrink before the
    // headsets are assigned through it below.
    Dictionary* adapter = nullptr;
    for (Value& candidate : *adapters) {
        if (hasLocation(candidate, locationID)) {
            adapter = candidate.get<Dictionary>();
            break;
        }
    }
    // The headsets are edited in a copy. If no adapter has the location, the copy is never stored
    // and the change is dropped.
    Array headsets;
    if (adapter && adapter->count(kHeadsetsKey)) {
        if (const auto* stored = (*adapter)[kHeadsetsKey].get<Array>())
            headsets = *stored;
    }

    if (deviceState == 0) {
        bool known = false;
        for (Value& headset : headsets) {
            if (!hasText(headset, "SerialNo", serialNumber))
                continue;
            auto& entry = *headset.get<Dictionary>();
            // The time is renewed on connecting only, so after a disconnect it still tells when
            // the headset last connected.
            entry["Timestamp"] = Value(now());
            entry["ConnectedState"] = Value("CONNECTED");
            known = true;
        }
        if (!known) {
            // The location is stored with the first connection; later connections change just the
            // time and the state.
            headsets.push_back(Value(Dictionary{{"SerialNo", Value(text(serialNumber))},
                                                {"Timestamp", Value(now())},
                                                {"ConnectedState", Value("CONNECTED")},
                                                {"ProductID", Value(text(productID))},
                                                {"DeviceName", Value(text(name))},
                                                {"LocationID", location(locationID)}}));
        }
    } else if (deviceState == 1) {
        for (Value& headset : headsets) {
            // Disconnecting needs both the product id and the serial number to match, while
            // connecting goes by the serial number alone.
            if (hasText(headset, "ProductID", productID) && hasText(headset, "SerialNo", serialNumber)) {
                (*headset.get<Dictionary>())["ConnectedState"] = Value("DISCONNECTED");
                break;
            }
        }
    }
    if (adapter && (!headsets.empty() || adapter->count(kHeadsetsKey))) {
        (*adapter)[kHeadsetsKey] = Value(headsets);
        (*dictionary)[kAdaptersKey] = Value(*adapters);
    }
    writeBack(file, *dictionary, "updateHeadsetInfo");
}

// Returns the headset records of the adapter with this serial number; the product id and the
// location are merely traced. An unreadable file, an unknown adapter and an adapter without
// headsets all give no value.
std::optional<QVariantList> QXUtilities::getHeadsetInfo(const QString& productID, quint64 locationID,
                                                        const QString& serialNumber) {
    trace(QStringLiteral("getHeadsetInfo : productID %1 locationID %2 serialNumber %3")
              .arg(productID)
              .arg(locationID)
              .arg(serialNumber));
    QXPreferenceFile file;
    const auto dictionary = file.synchronizedRead();
    const auto adapters = dictionary ? storedAdapters(*dictionary) : std::nullopt;
    if (!adapters)
        return std::nullopt;
    for (const Value& adapter : *adapters) {
        if (!hasText(adapter, "SerialNo", serialNumber))
            continue;
        const Value* headsets = adapter.find(kHeadsetsKey);
        // The first adapter with the serial number decides; later records are not tried if it has
        // no headsets.
        if (!headsets || !headsets->is<Array>() || headsets->get<Array>()->empty())
            return std::nullopt;
        trace(QStringLiteral("getHeadsetInfo : %1 headset records").arg(headsets->get<Array>()->size()));
        return qxplist::toVariant(*headsets).toList();
    }
    return std::nullopt;
}

// Gives a null string when no adapter is stored at the location. The first record that matches
// ends the search, even if it holds no serial number.
QString QXUtilities::getCorvaneSrNumber(quint64 locationID) {
    QXPreferenceFile file;
    const auto dictionary = file.synchronizedRead();
    const auto adapters = dictionary ? storedAdapters(*dictionary) : std::nullopt;
    QString serial;
    if (adapters) {
        for (const Value& adapter : *adapters) {
            if (!hasLocation(adapter, locationID))
                continue;
            if (auto stored = adapter.string("SerialNo"))
                serial = QString::fromStdString(*stored);
            break;
        }
    }
    trace(QStringLiteral("getCorvaneSrNumber : locationID %1 serial number %2").arg(locationID).arg(serial));
    return serial;
}

// Tells whether the adapter is in the history at all; a detached one counts too, since its record
// keeps the serial number.
bool QXUtilities::isItTheSameCorvane(const QString& serialNumber) {
    if (serialNumber.isNull())
        return false;
    QXPreferenceFile file;
    const auto dictionary = file.synchronizedRead();
    const auto adapters = dictionary ? storedAdapters(*dictionary) : std::nullopt;
    bool known = false;
    if (adapters) {
        for (const Value& adapter : *adapters)
            known = known || hasText(adapter, "SerialNo", serialNumber);
    }
    trace(QStringLiteral("isItTheSameCorvane : %1 %2").arg(serialNumber).arg(known ? 1 : 0));
    return known;
}

// Empties the headset list of the adapter with this serial number but keeps its record, so
// isItTheSameCorvane still knows it while getHeadsetInfo gives no value. The other arguments are
// just traced.
void QXUtilities::clearCorvaneInfo(const QString& name, const QString& productID, quint64 locationID,
                                   const QString& serialNumber) {
    trace(QStringLiteral("clearCorvaneInfo : %1 %2 %3 %4").arg(name, productID).arg(locationID).arg(serialNumber));
    QXPreferenceFile file;
    auto dictionary = file.synchronizedRead();
    if (!dictionary)
        return;
    auto adapters = storedAdapters(*dictionary);
    if (!adapters) {
        trace(QStringLiteral("clearCorvaneInfo : no adapter is known"));
        return;
    }
    for (Value& adapter : *adapters) {
        if (!hasText(adapter, "SerialNo", serialNumber))
            continue;
        (*adapter.get<Dictionary>())[kHeadsetsKey] = Value(Array{});
        break;
    }
    (*dictionary)[kAdaptersKey] = Value(*adapters);
    writeBack(file, *dictionary, "clearCorvaneInfo");
}
