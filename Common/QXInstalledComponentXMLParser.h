#pragma once
// Tells from an installer record whether the Sametime plug-in feature was installed with the
// administrator-added requests.

#include <QString>

class QXInstalledComponentXMLParser {
public:
    // Reads and parses the record now; a missing, malformed or cut-off record says "not installed".
    explicit QXInstalledComponentXMLParser(const QString& path);

    bool featureInstalled() const { return featureInstalled_; }

private:
    bool featureInstalled_ = false;
};
