#pragma once
// Routes what libxml2 would print on the client's standard error (I/O warnings, parser errors) into the
// library trace while one of our parses runs, and puts the client's own handlers back afterwards.
// libxml2 keeps its handlers per thread, so the route covers the calling thread only. Not copyable.
//
//     QXXmlMessageRoute route(k_traceSettings);
//     xmlDoc* document = xmlCtxtReadFile(context, path, nullptr, options);

#include <cstdint>

#include <libxml/xmlerror.h>

class QXXmlMessageRoute {
public:
    explicit QXXmlMessageRoute(std::int32_t traceCategory);
    ~QXXmlMessageRoute();
    QXXmlMessageRoute(const QXXmlMessageRoute&) = delete;
    QXXmlMessageRoute& operator=(const QXXmlMessageRoute&) = delete;

private:
    xmlGenericErrorFunc generic_;
    void* genericContext_;
    xmlStructuredErrorFunc structured_;
    void* structuredContext_;
};
