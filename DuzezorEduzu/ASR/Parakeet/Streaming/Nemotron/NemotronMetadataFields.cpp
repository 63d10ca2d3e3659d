#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataFields.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"

#include <cmath>
#include <limits>

namespace DuzezorEduzu::nemotron_metadata {

std::optional<std::int64_t> exactInteger(const nlohmann::json &value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // [-2^63, 2^63): every double in it converts exactly.
        if (std::isfinite(number) && number == std::floor(number) && number >= -0x1p63 && number < 0x1p63)
            return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

std::int64_t integerField(const nlohmann::json &object, const char *key, std::int64_t fallback) {
    const auto member = object.find(key);
    if (member == object.end())
        return fallback;
    return exactInteger(*member).value_or(fallback);
}

std::vector<std::int64_t> integerArrayField(const nlohmann::json &object, const char *key,
                                            std::vector<std::int64_t> fallback) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_array())
        return fallback;
    std::vector<std::int64_t> values;
    for (const auto &element : *member) {
        const auto value = exactInteger(element);
        if (!value)
            return fallback;
        values.push_back(*value);
    }
    return values;
}

std::map<std::string, std::int64_t> integerMapField(const nlohmann::json &object, const char *key,
                                                    std::map<std::string, std::int64_t> fallback) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_object())
        return fallback;
    std::map<std::string, std::int64_t> values;
    for (const auto &[name, element] : member->items()) {
        const auto value = exactInteger(element);
        if (!value)
            return fallback;
        values.emplace(name, *value);
    }
    return values;
}

std::int32_t requireInt32(std::int64_t value, const std::string &key) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw ASRError::processingFailed("metadata.json: " + key + " " + std::to_string(value) +
                                         " does not fit a 32-bit integer");
    return static_cast<std::int32_t>(value);
}

} // namespace DuzezorEduzu::nemotron_metadata
