// The installer's record of installed components, read from its file.

#include "QXInstalledComponentXMLParser.h"

#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

QString scratchFile() {
    // A non-const string, because mkdtemp writes the generated name over the XXXXXX.
    std::string folder = (std::filesystem::temp_directory_path() / "installed_components_fuzz.XXXXXX").string();
    if (!::mkdtemp(folder.data()))
        std::abort();
    return QString::fromStdString(folder + "/install.xml");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Made once per process; later inputs truncate and reuse the same file.
    static const QString path = scratchFile();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    // The whole input is the document, with no leading size byte, so an empty input gives an empty
    // file.
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    file.close();
    (void)QXInstalledComponentXMLParser(path).featureInstalled();
    return 0;
}
