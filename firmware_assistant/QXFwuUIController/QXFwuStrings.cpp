/*
 * Fetches a text from the FirmwareAssistant bundle and converts it from UTF-8.
 */
#include "firmware_assistant/QXFwuUIController/QXFwuStrings.h"

#include "platform/bundle/bundle.h"

QString fwuLocalized(const char* key) {
    return QString::fromStdString(orvik::Bundle::forProgram("FirmwareAssistant").localizedString(key));
}
