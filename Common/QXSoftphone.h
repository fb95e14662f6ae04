#pragma once
// A softphone DeviceHub knows of, with its status code (9 is ready). Crosses processes as
// an a{sv} dictionary whose keys are the record's archive keys.

#include <QString>
#include <QVariantMap>

struct QXSoftphone {
    QString name;
    QString cpname;  // the full CounterPath name, known only inside DeviceHub: never sent
    int state = 0;

    QXSoftphone() = default;
    // initSoftphone:softphoneState: the name and status, and an empty (not absent) cpname.
    QXSoftphone(const QString& softphoneName, int softphoneState);

    QVariantMap toVariantMap() const;
    // The name and status; cpname stays absent.
    static QXSoftphone fromVariantMap(const QVariantMap& archive);

    bool operator==(const QXSoftphone&) const = default;
};
