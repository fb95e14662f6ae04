/*
 * Builds the provider's settings for one Avaya connector from lambdas that fetch the shared call
 * manager each time they run.
 */
#include "QXAvayaProviderForm.h"

QXHeadSetProviderForm avayaProviderForm(QXAvayaCallManager::Form avaya) {
    const bool equinox = avaya == QXAvayaCallManager::Form::Equinox;
    // The form is captured by value because the lambda outlives this function. Nothing is
    // installed until it is first called.
    const auto manager = [avaya] { return QXAvayaCallManager::install(avaya); };
    QXHeadSetProviderForm form;
    form.callManager = manager;
    form.redialSoftphone = [equinox] {
        return equinox ? QStringLiteral("Avaya Equinox") : QStringLiteral("Avaya one-X\u00ae Communicator");
    };
    form.keepsPresencePreference = false;
    form.attachedWithoutSelection = [manager] { manager()->fromHeadsetDeviceAttached(); };
    if (equinox) {
        // The softphone's current audio device may be another of ours: it is looked up again.
        form.detachedWithoutSelection = [manager] { manager()->fromHeadsetDeviceAttached(); };
        form.lockDeviceFollowsSelection = true;
        form.listsHeadsetTypes = true;
    }
    return form;
}
