/*
 * Wraps the base class's popup calls, signalling before opening and after hiding.
 */
#include "firmware_assistant/UIAssistants/QXFwuDeviceMenu.h"

void QXFwuDeviceMenu::showPopup() {
    emit menuWillOpen();
    QComboBox::showPopup();
}

void QXFwuDeviceMenu::hidePopup() {
    QComboBox::hidePopup();
    emit menuDidClose();
}
