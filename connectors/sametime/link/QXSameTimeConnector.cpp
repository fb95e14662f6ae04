/*
 * Builds a fresh description on each call, holding the names, trace texts and caller-id form that
 * the shared wiring works from. The %1 in two trace texts is filled in later and must stay.
 */
#include "QXSameTimeConnector.h"

#include "QXCallerIdProviderForm.h"

QXConnectorProgram::Description sametimeConnector() {
    return {
        .serviceName = QStringLiteral("SametimeAgentServer"),
        .program = "SametimeBridge",
        .registeredAs = QStringLiteral("Same Time"),
        .tracePathLine = QStringLiteral("Trace log file path Location for SameTime Driver[%1]\n"),
        .traceStatusLine = QStringLiteral("Trace log file status[%1]\n"),
        .traceHeader = QStringLiteral(" ----------- Same Time Driver Log------------\n"),
        .terminationLine = QString(),  // quits without a line
        .providerForm = callerid::providerForm(callerid::Variant::sametime),
    };
}
