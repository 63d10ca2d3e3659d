#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "platform/sys/NumberCheck.h"

namespace DuzezorEduzu::ContextBiasingConstants {

VocabSizeConfig rescorerConfig(int64_t forVocabSize) {
    if (forVocabSize > extraLargeVocabThreshold)
        return {0.60f, 4.5f};
    if (forVocabSize > largeVocabThreshold)
        return {0.55f, 4.5f};
    return {0.50f, 4.5f};
}

std::optional<int64_t> envInt(const char *name) {
    const char *raw = std::getenv(name);
    if (raw == nullptr)
        return std::nullopt;
    std::string_view text(raw);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Accumulate towards the negative end so INT64_MIN is representable.
    int64_t value = 0;
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        int digit = c - '0';
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == lowest)
            return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<float> envFloat(const char *name) {
    const char *raw = std::getenv(name);
    if (raw == nullptr)
        return std::nullopt;
    // "nan" and "inf" read as numbers, but no tuning value means either: they count as unreadable.
    const std::optional<float> value = StringUtils::parseFloat(raw);
    if (value && !std::isfinite(*value))
        return std::nullopt;
    return value;
}

std::optional<bool> envBool(const char *name) {
    const char *raw = std::getenv(name);
    if (raw == nullptr)
        return std::nullopt;
    std::string text(raw);
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (text == "1" || text == "true" || text == "yes" || text == "on")
        return true;
    if (text == "0" || text == "false" || text == "no" || text == "off")
        return false;
    return std::nullopt;
}

int64_t defaultShortTermCbwTaperPivot() {
    return envInt("VOXTANE_CBW_TAPER_PIVOT").value_or(1);
}
float defaultShortTermCbwTaperExponent() {
    // A negative exponent turns the taper into a boost that grows without bound for short terms.
    const auto exponent = envFloat("VOXTANE_CBW_TAPER_EXP");
    if (exponent && *exponent < 0) {
        AppLogger("ContextBiasingConstants")
            .warning("VOXTANE_CBW_TAPER_EXP is " + platform::sys::numberText(*exponent) +
                     "; it must be at least 0; the default 2 is used");
        return 2.0f;
    }
    return exponent.value_or(2.0f);
}
float defaultSpotterRescueMinSimilarity() {
    return envFloat("VOXTANE_SPOTTER_MIN_SIM").value_or(0.0f);
}
float defaultSpotterRescueMultiWordMinSimilarity() {
    return envFloat("VOXTANE_SPOTTER_MIN_SIM_MULTI").value_or(0.0f);
}
bool defaultSpotterRescueEnabled() {
    return envBool("VOXTANE_SPOTTER_RESCUE").value_or(true);
}

} // namespace DuzezorEduzu::ContextBiasingConstants
