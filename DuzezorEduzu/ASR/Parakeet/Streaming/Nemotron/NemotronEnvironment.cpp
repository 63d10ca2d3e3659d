#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronEnvironment.h"

#include "platform/text/UnicodeText.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace DuzezorEduzu {

std::optional<std::string> NemotronEnvironment::value(const char *name) {
    if (const char *raw = std::getenv(name))
        return std::string(raw);
    return std::nullopt;
}

bool NemotronEnvironment::present(const char *name) { return std::getenv(name) != nullptr; }

bool NemotronEnvironment::switchedOff(const char *name) {
    const auto raw = value(name);
    if (!raw)
        return false;
    const std::string lowered = platform::text::UnicodeText::lowercased(std::string_view(*raw));
    return lowered == "0" || lowered == "false" || lowered == "no";
}

float NemotronEnvironment::parseVadRmsThreshold(const std::optional<std::string> &text) {
    // The whole text must be the number: no blanks around it, nothing after it.
    if (!text || text->empty() || std::isspace(static_cast<unsigned char>(text->front())))
        return 0.0f;
    char *end = nullptr;
    errno = 0;
    const float parsed = std::strtof(text->c_str(), &end);
    if (end != text->c_str() + text->size() || errno == ERANGE)
        return 0.0f;
    return parsed > 0.0f && parsed < 1.0f ? parsed : 0.0f;
}

std::int64_t NemotronEnvironment::parseVadHangoverChunks(const std::optional<std::string> &text) {
    constexpr std::int64_t fallback = 2;
    if (!text || text->empty())
        return fallback;
    std::string_view digits(*text);
    if (digits.front() == '+')
        digits.remove_prefix(1); // from_chars takes a minus but not a plus
    if (digits.empty() || digits.front() == '+')
        return fallback;
    std::int64_t parsed = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed, 10);
    if (error != std::errc() || end != digits.data() + digits.size())
        return fallback;
    return parsed > 0 ? parsed : fallback;
}

float NemotronEnvironment::vadRmsThreshold() {
    static const float threshold = parseVadRmsThreshold(value("DUZEZOREDUZU_VAD_RMS_THRESHOLD"));
    return threshold;
}

std::int64_t NemotronEnvironment::vadHangoverChunks() {
    static const std::int64_t chunks = parseVadHangoverChunks(value("DUZEZOREDUZU_VAD_HANGOVER_CHUNKS"));
    return chunks;
}

} // namespace DuzezorEduzu
