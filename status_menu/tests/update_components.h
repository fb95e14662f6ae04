#pragma once
// Update components as DeviceHub lists them to the menu, for the update sheet's tests and screenshots: one
// component of a product with an update (1.0.0 to 2.0.0) and the language and region lists a package offers.
// Plain values; any thread.
//   sheet.show(QVariantList{status_menu_testing::updateComponent("Solenne 20", "QX0A10", 5)});

#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace status_menu_testing {

// `extra` adds keys or replaces them.
inline QVariantMap updateComponent(const QString& name, const QString& productId, int status,
                                   const QVariantMap& extra = {}) {
    QVariantMap c{{"componentNameKey", name},
                  {"ProdIdKey", productId},
                  {"LocIdKey", QVariant::fromValue<qulonglong>(0x14200000)},
                  {"UpdateStatusKey", status},
                  {"currentVersionKey", "1.0.0"},
                  {"AvailableVersionKey", "2.0.0"},
                  {"releaseNotesURLKey", "https://updates.example/notes"},
                  {"downloadURLKey", "https://updates.example/fw.zip"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        c.insert(it.key(), it.value());
    return c;
}

inline const QVariantList kLanguages{QVariantMap{{"languageName", "English"}, {"languageCode", "409"}},
                                     QVariantMap{{"languageName", "Deutsch"}, {"languageCode", "407"}}};
inline const QVariantList kRegions{QVariantMap{{"regionName", "Europe"}, {"regionId", "2"}},
                                   QVariantMap{{"regionName", "America"}, {"regionId", "5"}}};

}  // namespace status_menu_testing
