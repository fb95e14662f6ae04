/*
 * Builds the record by which the shared wiring registers and traces this program; each call
 * returns a fresh value, and its provider form uses the same Bria variant that the program gives
 * to configure().
 */
#include "QXBriaConnector.h"

#include "QXCallerIdProviderForm.h"

QXConnectorProgram::Description briaConnector() {
    return {
        .serviceName = QStringLiteral("BriaAgentServer"),
        .program = "BriaBridge",
        .registeredAs = QStringLiteral("Same Time"),
        .tracePathLine = QStringLiteral("Trace log file path Location for BriaBridge %1\n"),
        .traceStatusLine = QStringLiteral("Trace log file status %1 \n"),
        .traceHeader = QStringLiteral(" ----------- Same Time Driver Log------------\n"),
        .terminationLine = QStringLiteral("SkypeBridge terminated successfully"),
        .providerForm = callerid::providerForm(callerid::Variant::bria),
    };
}
