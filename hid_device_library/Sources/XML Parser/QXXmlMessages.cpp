/*
 * Passes libxml2's messages to the library trace for as long as a route object lives. The
 * constructor saves the current handlers before it installs its own two callbacks, and the
 * destructor puts the saved ones back. The trace category travels inside the context pointer
 * itself, so no memory has to be kept alive for it.
 */
#include "QXXmlMessages.h"

#include "c_QXDeviceLibraryTrace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

std::int32_t categoryOf(void* context) {
    return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(context));
}

void genericMessage(void* context, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Cuts a longer message to 511 characters and its terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    QXTRACE(categoryOf(context), INFO, "libxml2: %s", text);
}

void structuredMessage(void* context, xmlErrorPtr error) {
    if (!error || !error->message)
        return;
    // The message ends in a newline of its own.
    std::size_t length = std::strlen(error->message);
    while (length > 0 && error->message[length - 1] == '\n')
        --length;
    QXTRACE(categoryOf(context), INFO, "libxml2: %.*s (line %d)", static_cast<int>(length), error->message,
            error->line);
}

}  // namespace

QXXmlMessageRoute::QXXmlMessageRoute(std::int32_t traceCategory)
    : generic_(xmlGenericError),
      genericContext_(xmlGenericErrorContext),
      structured_(xmlStructuredError),
      structuredContext_(xmlStructuredErrorContext) {
    void* context = reinterpret_cast<void*>(static_cast<std::intptr_t>(traceCategory));
    xmlSetGenericErrorFunc(context, genericMessage);
    xmlSetStructuredErrorFunc(context, structuredMessage);
}

QXXmlMessageRoute::~QXXmlMessageRoute() {
    // Nested routes have to end in reverse order, or an outer route's handlers would be put back
    // last.
    xmlSetGenericErrorFunc(genericContext_, generic_);
    xmlSetStructuredErrorFunc(structuredContext_, structured_);
}
