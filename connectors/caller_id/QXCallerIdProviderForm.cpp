/*
 * Builds the provider form for the Bria or Sametime connector; its lambdas fetch the shared call
 * manager when called, not while the form is built.
 */
#include "QXCallerIdProviderForm.h"

namespace callerid {

QXHeadSetProviderForm providerForm(Variant variant) {
    QXHeadSetProviderForm form;
    form.callManager = [] { return QXSoftPhoneCallManager::getSharedInstance(); };
    if (variant == Variant::bria)
        form.redialSoftphone = [] { return QXSoftPhoneCallManager::getSharedInstance()->getSPName(); };
    else
        form.redialSoftphone = [] { return QStringLiteral("IBM Sametime"); };
    form.selectByAttachOrder = true;
    return form;
}

}  // namespace callerid
