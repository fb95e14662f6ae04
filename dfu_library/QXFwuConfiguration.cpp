#include "dfu_library/QXFwuConfiguration.h"

#include "dfu_library/QXDfuProductIds.h"
#include "platform/bundle/bundle.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <charconv>
#include <fstream>

namespace {

constexpr std::size_t processorNameLimit = 127;
const std::string unknownProcessor = "UNKNOWN";

std::filesystem::path& modelFile() {
    static std::filesystem::path p = "/sys/class/dmi/id/product_name";
    return p;
}
std::filesystem::path& cpuInfoFile() {
    static std::filesystem::path p = "/proc/cpuinfo";
    return p;
}
std::string& processorCache() {
    static std::string cache = unknownProcessor;
    return cache;
}

std::optional<std::int64_t> integerOf(const orvik::plist::Value& v) {
    if (auto i = v.get<std::int64_t>())
        return *i;
    if (auto s = v.get<std::string>()) {
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), n);
        if (ec == std::errc() && end == s->data() + s->size() && !s->empty())
            return n;
    }
    return std::nullopt;
}

// The entry's path inside the folder, or none when it would land outside it.
std::optional<std::filesystem::path> insideFolder(const std::filesystem::path& folder,
                                                  const std::filesystem::path& entry) {
    if (entry.empty() || entry.is_absolute() || entry.has_root_name())
        return std::nullopt;
    auto normal = entry.lexically_normal();
    if (normal.empty())
        return std::nullopt;
    for (const auto& part : normal)
        if (part == "..")
            return std::nullopt;
    return folder / normal;
}

bool linksDownward(const std::filesystem::path& target) {
    if (target.empty() || target.is_absolute() || target.has_root_name())
        return false;
    for (const auto& part : target)
        if (part == "..")
            return false;
    return true;
}

}  // namespace

std::optional<orvik::plist::Value> QXFwuConfiguration::getConfigValueForKey(const std::optional<std::string>& key) {
    const auto bundle = orvik::Bundle::main();
    const auto* list = bundle.info().find("Fwu Configuration");
    if (!list)
        return std::nullopt;
    if (!key)
        return *list;
    const auto* array = list->get<orvik::plist::Array>();
    if (!array || array->empty())
        return std::nullopt;
    if (const auto* value = array->front().find(*key))
        return *value;
    return std::nullopt;
}

bool QXFwuConfiguration::isManualSwitchNeeded() {
    auto ids = getConfigValueForKey(std::string("USB_PRODUCT_ID"));
    const auto* array = ids ? ids->get<orvik::plist::Array>() : nullptr;
    if (!array)
        return false;
    for (const auto& id : *array)
        if (const auto* text = id.get<std::string>())
            for (auto manual : QXDfuProductIds::manualSwitch)
                if (*text == manual)
                    return true;
    return false;
}

std::string QXFwuConfiguration::getMachineModel() {
    std::ifstream in(modelFile());
    std::string model;
    std::getline(in, model);
    while (!model.empty() && (model.back() == ' ' || model.back() == '\r'))
        model.pop_back();
    return model.empty() ? "Nil" : model;
}

std::string QXFwuConfiguration::getProcessorName() {
    auto& cache = processorCache();
    if (cache != unknownProcessor)
        return cache;
    std::ifstream in(cpuInfoFile());
    std::string line;
    while (std::getline(in, line)) {
        // "model name\t: <text>" on x86; "Processor\t: <text>" on some ARM kernels.
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.pop_back();
        if (key != "model name" && key != "Processor")
            continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, std::min(value.find_first_not_of(" \t"), value.size()));
        if (value.empty())
            continue;
        cache = value.substr(0, processorNameLimit);
        break;
    }
    return cache;
}

bool QXFwuConfiguration::unzipFile(const std::filesystem::path& archivePath, const std::filesystem::path& folder,
                                   std::uint64_t maxBytes) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return false;
    archive* in = archive_read_new();
    archive_read_support_format_zip(in);
    if (archive_read_open_filename(in, archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) {
        archive_read_free(in);
        return false;
    }
    archive* out = archive_write_disk_new();
    // Entries are written by their full path inside the folder, checked below. A link already on disk
    // is never followed by a later entry, so no entry reaches a place its own path does not name.
    archive_write_disk_set_options(
        out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    bool whole = true;
    bool oversize = false;
    std::uint64_t written = 0;
    archive_entry* entry = nullptr;
    int r;
    while (!oversize && ((r = archive_read_next_header(in, &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN)) {
        const char* name = archive_entry_pathname(entry);
        auto target = name ? insideFolder(folder, name) : std::nullopt;
        bool safe = target.has_value();
        if (safe) {
            // A link may only point down into the folder: links through links then cannot climb out.
            if (const char* link = archive_entry_symlink(entry))
                safe = linksDownward(link);
            if (const char* hard = archive_entry_hardlink(entry)) {
                auto hardTarget = insideFolder(folder, hard);
                safe = hardTarget.has_value();
                if (safe)
                    archive_entry_set_hardlink(entry, hardTarget->c_str());
            }
        }
        if (!safe) {
            whole = false;
            archive_read_data_skip(in);
            continue;
        }
        // A size the entry claims is only a hint: the bytes are counted as they are written.
        if (archive_entry_size_is_set(entry) &&
            std::uint64_t(std::max<la_int64_t>(archive_entry_size(entry), 0)) > maxBytes - written) {
            oversize = true;
            break;
        }
        archive_entry_set_pathname(entry, target->c_str());
        archive_entry_set_perm(entry, archive_entry_filetype(entry) == AE_IFDIR ? 0755 : 0644);
        if (archive_write_header(out, entry) != ARCHIVE_OK) {
            whole = false;
            archive_read_data_skip(in);
            continue;
        }
        const void* block;
        size_t size;
        la_int64_t offset;
        std::uint64_t entryEnd = 0;
        int d;
        while ((d = archive_read_data_block(in, &block, &size, &offset)) == ARCHIVE_OK) {
            const std::uint64_t end = std::uint64_t(std::max<la_int64_t>(offset, 0)) + size;
            if (end > entryEnd) {
                if (end - entryEnd > maxBytes - written) {
                    oversize = true;
                    break;
                }
                written += end - entryEnd;
                entryEnd = end;
            }
            if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) {
                whole = false;
                break;
            }
        }
        if (d != ARCHIVE_EOF && d != ARCHIVE_OK)
            whole = false;
        if (archive_write_finish_entry(out) != ARCHIVE_OK)
            whole = false;
    }
    if (!oversize && r != ARCHIVE_EOF)
        whole = false;
    archive_write_close(out);
    archive_write_free(out);
    archive_read_close(in);
    archive_read_free(in);
    if (oversize) {
        std::filesystem::remove_all(folder, ec);
        std::filesystem::create_directories(folder, ec);
        return false;
    }
    return whole;
}

bool QXFwuConfiguration::isSupportedDevice(const std::variant<std::int64_t, std::string>& productId, bool isDfuDevice) {
    std::optional<std::int64_t> wanted;
    if (auto i = std::get_if<std::int64_t>(&productId))
        wanted = *i;
    else
        wanted = integerOf(orvik::plist::Value(std::get<std::string>(productId)));
    if (!wanted)
        return false;
    auto path = orvik::Bundle::main().resource("DeviceSettings", "plist");
    if (!path)
        return false;
    auto settings = orvik::plist::readFile(*path);
    if (!settings)
        return false;
    const auto* list = settings.value->find(isDfuDevice ? "SupportedFirmwarePids" : "SupportedNormalPids");
    const auto* array = list ? list->get<orvik::plist::Array>() : nullptr;
    if (!array)
        return false;
    return std::any_of(array->begin(), array->end(),
                       [&](const orvik::plist::Value& v) { return integerOf(v) == wanted; });
}

bool QXFwuConfiguration::getFennickServerKeyValue() {
    return orvik::Bundle::main().info().boolean("useFennickServer").value_or(false);
}

void QXFwuConfiguration::setMachineFiles(std::filesystem::path model, std::filesystem::path cpuInfo) {
    modelFile() = model.empty() ? "/sys/class/dmi/id/product_name" : std::move(model);
    cpuInfoFile() = cpuInfo.empty() ? "/proc/cpuinfo" : std::move(cpuInfo);
}

void QXFwuConfiguration::resetProcessorNameCache() {
    processorCache() = unknownProcessor;
}
