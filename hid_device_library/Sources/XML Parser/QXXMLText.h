#pragma once
// Text that libxml2 hands out: copied into a std::string and released at once.

#include <libxml/xmlmemory.h>
#include <libxml/xmlstring.h>

#include <string>

inline std::string xmlTextTaken(xmlChar* value) {
    if (!value)
        return {};
    std::string result(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return result;
}
