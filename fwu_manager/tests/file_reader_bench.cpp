// One firmware or property-list file read by the suite's own reader, as a program, so a script can time
// it beside the common tool that reads the same file (scripts/compare-tools.sh):
//
//   file_reader_bench srec|hex|dfu|dfuse|plist <file>
//
// Prints what the reader found on one line and exits 0, or the reason and 1 when the reader refuses the
// file. Trace lines below warnings are left out, as the programs' default trace level does.

#include "dect_updater/firmware_file.h"
#include "dfu_library/CFieX/DFUFile.h"
#include "dfu_library/QXDfuSeFile.h"
#include "fwu_manager/QXFwuConextantController/QXFwuSRecordParser.h"
#include "platform/logging/logging.h"
#include "platform/plist/plist.h"

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

// The summary goes to standard output whether or not the file was accepted, so a refused file
// still shows its figures. Only the exit status tells the two apart.
int done(bool ok, const std::string& what) {
    std::printf("%s\n", what.c_str());
    return ok ? 0 : 1;
}

int readSRecord(const std::string& path) {
    QXFwuSRecordParser parser;
    const int result = parser.parseFile(path);
    // The parser keeps records rather than a byte total, so the payload is summed here. A result
    // of 0 is the only one treated as success.
    std::size_t bytes = 0;
    for (const auto& record : parser.parsedDataArr())
        bytes += record.data.size();
    return done(result == 0, "S3 records: " + std::to_string(parser.parsedDataArr().size()) +
                                 ", data bytes: " + std::to_string(bytes) + ", result " + std::to_string(result));
}

int readIntelHex(const std::string& path) {
    dect::FwuFileDataType file;
    const int result = dect::ReadHexFile(path, file);
    return done(result == dect::kFileOk, "blocks: " + std::to_string(file.blocks.size()) + ", data bytes: " +
                                             std::to_string(file.totalSize) + ", result " + std::to_string(result));
}

int readDfu(const std::string& path) {
    DFUFile file;
    // The reader takes a wide string. The temporary wstring lives until the end of this full
    // statement, so the pointer stays valid for the whole call.
    const auto result = file.ReadFile(std::filesystem::path(path).wstring().c_str());
    return done(bool(result), "image bytes: " + std::to_string(file->GetLength()) + ", vendor " +
                                  std::to_string(file.GetVendor()) + ", product " + std::to_string(file.GetProduct()) +
                                  ", result " + std::to_string(result.GetCode()));
}

int readDfuSe(const std::string& path) {
    DfuSeFile file;
    // A negative descriptor returns before anything needs closing. From here on, failures only
    // clear ok and fall through, so the single close at the end serves every path.
    file.fd = QXDfuSeFile::openDfuSeFile(path.c_str());
    if (file.fd < 0)
        return done(false, "cannot open " + path);
    // The suffix is parsed first, and must come to its full 16 bytes, before the body reader is
    // built from the same DfuSeFile. The prefix then has to be read before images() can bound the
    // loop.
    bool ok = QXDfuSeFile::parseDfuSeSuffix(&file) == 16;
    QXDfuSeBodyReader reader(file);
    ok = ok && reader.readPrefix();
    std::size_t elements = 0, bytes = 0;
    // Images are numbered from 1, so the bound is inclusive. With ok in both loop conditions, the
    // first failed target or element ends the whole walk.
    for (int image = 1; ok && image <= reader.images(); ++image) {
        QXDfuSeBodyReader::Target target;
        ok = reader.readTarget(image, target);
        for (std::uint32_t e = 0; ok && e < target.elements; ++e) {
            QXDfuSeBodyReader::Element element;
            ok = reader.readElement(target.elements, element);
            ++elements;
            bytes += element.data.size();
        }
    }
    ::close(file.fd);
    return done(ok, "elements: " + std::to_string(elements) + ", data bytes: " + std::to_string(bytes));
}

int readPlist(const std::string& path) {
    const auto read = orvik::plist::readFile(path);
    if (!read)
        return done(false, read.error);
    // Each get gives a null pointer when the root value is of another type. A dictionary or array
    // reports its size, and any other root, such as a lone string, counts as one entry.
    const auto* dictionary = read.value->get<orvik::plist::Dictionary>();
    const auto* array = read.value->get<orvik::plist::Array>();
    return done(true, "top-level entries: " + std::to_string(dictionary ? dictionary->size()
                                                             : array    ? array->size()
                                                                        : 1));
}

}  // namespace

int main(int argc, char** argv) {
    // Usage errors exit with 2 and write to standard error, so a script can tell them from a
    // refused file, which exits with 1.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s srec|hex|dfu|dfuse|plist <file>\n", argv[0]);
        return 2;
    }
    orvik::logging::setLevel(orvik::logging::Level::warning);
    // As a string_view the argument is compared by its characters. Comparing the raw pointer with
    // a literal would compare addresses.
    const std::string_view format = argv[1];
    const std::string path = argv[2];
    if (format == "srec")
        return readSRecord(path);
    if (format == "hex")
        return readIntelHex(path);
    if (format == "dfu")
        return readDfu(path);
    if (format == "dfuse")
        return readDfuSe(path);
    if (format == "plist")
        return readPlist(path);
    std::fprintf(stderr, "unknown format %s\n", argv[1]);
    return 2;
}
