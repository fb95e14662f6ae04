/*
 * Answers questions about the program's configuration and the machine by looking them up in the
 * bundle's property lists and in two system text files. A lookup that finds nothing ends in a
 * default instead of an error. isManualSwitchNeeded() builds on getConfigValueForKey(), while
 * isSupportedDevice() reads its own resource and brings both sides of the comparison to integers
 * through integerOf(). The two file paths and the cached processor name live in function-local
 * statics, handed out by reference so that the setters at the end can replace them.
 */
#include "dfu_library/QXFwuConfiguration.h"

#include "dfu_library/QXDfuProductIds.h"
#include "platform/bundle/bundle.h"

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

// Text counts only if it is a decimal number from its first to its last character: "1234" gives
// 1234, while "0x1F", "12 ", "+5" and numbers beyond 64 bits give none.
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
    // Ids are compared as exact text, so an entry stored as an integer is passed over, unlike in
    // isSupportedDevice().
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
    // The placeholder doubles as the mark for "not read yet", so a read that found no name is
    // tried again on the next call.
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
        // The first line with a usable name ends the search; the name is cut to 127 bytes before
        // it is cached.
        cache = value.substr(0, processorNameLimit);
        break;
    }
    return cache;
}

bool QXFwuConfiguration::isSupportedDevice(const std::variant<std::int64_t, std::string>& productId, bool isDfuDevice) {
    std::optional<std::int64_t> wanted;
    if (auto i = std::get_if<std::int64_t>(&productId))
        wanted = *i;
    else
        wanted = integerOf(orvik::plist::Value(std::get<std::string>(productId)));
    // Has to come before the comparison below: an unreadable id is an empty optional, which would
    // equal that of an unreadable list entry and count as supported.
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

// Leaves a cached processor name in place; once a name was found, resetProcessorNameCache() must
// be called before a new cpuInfo file is read.
void QXFwuConfiguration::setMachineFiles(std::filesystem::path model, std::filesystem::path cpuInfo) {
    modelFile() = model.empty() ? "/sys/class/dmi/id/product_name" : std::move(model);
    cpuInfoFile() = cpuInfo.empty() ? "/proc/cpuinfo" : std::move(cpuInfo);
}

void QXFwuConfiguration::resetProcessorNameCache() {
    processorCache() = unknownProcessor;
}
