// The firmware-information document from the update server, fed in blocks as a download delivers
// them, and the same bytes as a package's build vector read from its file.

#include "QXFwuXmlController.h"
#include "delivered_blocks.h"

#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int kProduct = 0x0A1F;

class Completions : public QXFwuXmlControllerDelegate {
public:
    void QXXmlDataCompleted(int, int, const QXFwuXmlData&) override {}
    void QXXmlDataCompletedForManualCheck(int, int, const QXFwuXmlData&) override {}
};

// mkdtemp replaces the XXXXXX in place, so the template has to be a writable string.
QString scratchFile() {
    std::string folder = (std::filesystem::temp_directory_path() / "firmware_information_fuzz.XXXXXX").string();
    if (!::mkdtemp(folder.data()))
        std::abort();
    return QString::fromStdString(folder + "/info.xml");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so one folder is made per process and its file is overwritten by each input.
    static const QString buildVector = scratchFile();
    Completions completions;
    QXFwuProductRules rules;
    rules.makerVendorId = QStringLiteral("1A2B");
    {
        // The inner scope ends this controller before the file pass, which gets a fresh one;
        // completions is declared earlier and outlives both.
        QXFwuXmlController controller;
        controller.setProductRules(rules);
        controller.setParserDelegate(&completions);
        controller.parseDelivered(deliveredBlocks(data, size), kProduct);
    }
    // The first byte only sets the block size. Skipping it here gives both passes the same
    // document, and an input of one byte has none to write.
    if (size > 1) {
        QFile file(buildVector);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data + 1), static_cast<qint64>(size - 1));
        // Closing flushes the buffered bytes, so the parser opens a complete file.
        file.close();
        QXFwuXmlController controller;
        controller.setProductRules(rules);
        controller.setParserDelegate(&completions);
        controller.startParse(buildVector, kProduct);
    }
    return 0;
}
