// The suite-version document from the update server, fed in blocks as a download delivers them.

#include "QXVersionUpdaterXMLParser.h"
#include "delivered_blocks.h"

#include <cstddef>
#include <cstdint>

namespace {

class Answers : public QXCheckForUpdateDelegate {
public:
    void xmlParserWithDicForManualCheckUpdate(const QMap<QString, QString>&) override {}
    void xmlParserWithDicForAutoCheckUpdate(const QMap<QString, QString>&) override {}
    void sendConnectionErrorForManualCheckUpdate() override {}
    void sendConnectionErrorForAutoCheckUpdate() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Answers answers;
    QXVersionUpdaterXMLParser reader;
    reader.setParserDelegate(&answers);
    reader.parseDelivered(deliveredBlocks(data, size));
    return 0;
}
