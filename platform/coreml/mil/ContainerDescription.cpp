#include "platform/coreml/mil/ContainerDescription.h"

#include "platform/coreml/package/ModelFormat.pb.h"
#include "platform/sys/RegularFile.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

namespace platform::coreml::mil {

namespace {

namespace pb = coreml_format;

// The container starts with 502 (the program's field number) and ends with a 16-byte footer; the
// description is the length-prefixed record that ends right at the footer. Its offset varies
// between writers, so every position is tried.
std::optional<pb::ModelDescription> containerDescription(const std::string &bytes) {
    constexpr std::size_t kFooter = 16;
    uint32_t head = 0;
    if (bytes.size() < 4 + 8 + kFooter)
        return std::nullopt;
    std::memcpy(&head, bytes.data(), 4);
    if (head != 502)
        return std::nullopt;
    const std::size_t end = bytes.size() - kFooter;
    for (std::size_t at = 4; at + 8 <= end; ++at) {
        uint64_t length = 0;
        std::memcpy(&length, bytes.data() + at, 8);
        if (length != end - at - 8)
            continue;
        pb::ModelDescription description;
        if (description.ParseFromArray(bytes.data() + at + 8, static_cast<int>(length)))
            return description;
    }
    return std::nullopt;
}

template <typename Features>
void applyContainerDefaults(const Features &features, MLModelDescription &description) {
    for (const pb::FeatureDescription &f : features) {
        auto it = description.inputDescriptionsByName.find(f.name());
        if (it == description.inputDescriptionsByName.end() || !f.type().isoptional())
            continue;
        it->second.isOptional = true;
        if (!f.type().has_multiarraytype())
            continue;
        const pb::ArrayFeatureType &array = f.type().multiarraytype();
        switch (array.defaultOptionalValue_case()) {
        case pb::ArrayFeatureType::kIntDefaultValue:
            it->second.defaultValue = array.intdefaultvalue();
            break;
        case pb::ArrayFeatureType::kFloatDefaultValue:
            it->second.defaultValue = array.floatdefaultvalue();
            break;
        case pb::ArrayFeatureType::kDoubleDefaultValue:
            it->second.defaultValue = array.doubledefaultvalue();
            break;
        default:
            break;
        }
    }
}

} // namespace

void applyContainerInputDefaults(const std::filesystem::path &containerFile, const std::string &functionName,
                                 MLModelDescription &description) {
    if (!platform::sys::isRegularFile(containerFile))
        return;
    std::ifstream in(containerFile, std::ios::binary);
    if (!in)
        return;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto stored = containerDescription(bytes);
    if (!stored)
        return;
    for (const pb::FunctionDescription &f : stored->functions())
        if (f.name() == functionName)
            return applyContainerDefaults(f.input(), description);
    applyContainerDefaults(stored->input(), description);
}

} // namespace platform::coreml::mil
