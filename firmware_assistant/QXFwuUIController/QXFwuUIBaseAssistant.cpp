/*
 * Gives an assistant its view from an interface file and sends the window's buttons on to the
 * controller's chain, for subclasses that do not override these.
 */
#include "firmware_assistant/QXFwuUIController/QXFwuUIBaseAssistant.h"

#include "firmware_assistant/QXFwuUIController/QXFwuInterfaceFiles.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "platform/logging/logging.h"

QXFwuUIBaseAssistant::QXFwuUIBaseAssistant(QObject* parent) : QObject(parent) {}

QXFwuUIBaseAssistant::~QXFwuUIBaseAssistant() {
    // The view lives in the window's content box while current; it goes with its assistant.
    delete view_.data();
}

// A null view from the loader becomes kNibNotLoaded, and the controller then leaves the assistant
// out of its chain.
std::int32_t QXFwuUIBaseAssistant::prepareAssistant() {
    view_ = QXFwuInterfaceFiles::load(assistantNib(), this);
    return view_ ? 0 : kNibNotLoaded;
}

// metaObject() is virtual, so a subclass that declares Q_OBJECT gets its own class name here.
QString QXFwuUIBaseAssistant::assistantName() const {
    return metaObject()->className();
}

QString QXFwuUIBaseAssistant::assistantNib() const {
    return metaObject()->className();
}

// controller_ is null until a chain takes the assistant in; a press before that does nothing.
void QXFwuUIBaseAssistant::nextPressed(QObject*) {
    if (controller_)
        controller_->runNextAssistant();
}

void QXFwuUIBaseAssistant::prevPressed(QObject*) {
    if (controller_)
        controller_->runPreviousAssistant();
}

void QXFwuUIBaseAssistant::updateAssistant(const std::vector<std::shared_ptr<QXFwuUIDevice>>&) {
    orvik::logging::log("FWUUI.Controller", orvik::logging::Level::info, "Inside Base assitatnt :updateAssistant ");
}
