/*
 * Asks the shared discovery for one status code, passing the header's identity constants as
 * Latin-1 strings.
 */
#include "QXSameTimeSoftphone.h"

#include "QXUtilities.h"

std::int32_t QXSameTimeSoftphone::status() {
    return QXUtilities::getUtilitySoftphoneStatusBundleId(QString::fromLatin1(kBundleId), QString::fromLatin1(kName),
                                                          QString::fromLatin1(kMinVersion));
}
