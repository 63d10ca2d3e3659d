#include "DuzezorEduzu/ASR/Cohere/CoherePipeline.h"
#include "DuzezorEduzu/ASR/Cohere/CohereAsrError.h"

#include "DuzezorEduzu/ASR/TokenStreams/MergeTokenStreams.h"
#include "DuzezorEduzu/Shared/Text/HorizontalSpace.h"
#include "platform/sys/NumberCheck.h"
#include "platform/text/UnicodeText.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

namespace {

constexpr float cohereBannedLogit = -1e9f;

bool cohereIsLogitIndex(int64_t id, const std::vector<float> &logits) {
    return id >= 0 && id < static_cast<int64_t>(logits.size());
}

int cohereHexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Bytes decoded as UTF-8, each invalid sequence becoming U+FFFD.
void cohereFlushBytes(std::string &bytes, std::string &output) {
    if (bytes.empty())
        return;
    output += platform::text::UnicodeText::toUtf8(platform::text::UnicodeText::fromUtf8(bytes));
    bytes.clear();
}

} // namespace

void CoherePipeline::applyRepetitionPenalty(std::vector<float> &logits, const std::vector<int64_t> &history,
                                            float penalty) {
    if (penalty == 1.0f || history.empty())
        return;
    const platform::sys::NumberCheck check = cohereNumberCheck();
    check.positive(penalty, "penalty");
    // Scaled in double and held at the float's ends: a far logit (the model's, or one a strong penalty
    // pushes) stays a finite number on the side the penalty moves it to, never an infinity.
    constexpr double largest = std::numeric_limits<float>::max();
    std::unordered_set<int64_t> seen;
    for (int64_t id : history) {
        if (!cohereIsLogitIndex(id, logits) || !seen.insert(id).second)
            continue;
        float &value = logits[static_cast<std::size_t>(id)];
        if (!std::isfinite(value))
            continue;
        const double penalised = value >= 0 ? value / static_cast<double>(penalty) : value * static_cast<double>(penalty);
        value = static_cast<float>(std::clamp(penalised, -largest, largest));
    }
}

void CoherePipeline::applyNoRepeatNgram(std::vector<float> &logits, const std::vector<int64_t> &history,
                                        int64_t n) {
    const auto m = static_cast<int64_t>(history.size());
    if (n < 1 || m < n - 1)
        return;
    const auto ban = [&](int64_t id) {
        if (cohereIsLogitIndex(id, logits))
            logits[static_cast<std::size_t>(id)] = cohereBannedLogit;
    };
    if (n == 1) {
        for (int64_t id : history)
            ban(id);
        return;
    }
    // Windows that end before the history does, whose first n - 1 tokens repeat its last n - 1.
    const int64_t tail = m - (n - 1);
    for (int64_t j = 0; j + n <= m; ++j) {
        bool same = true;
        for (int64_t i = 0; i < n - 1 && same; ++i)
            same = history[static_cast<std::size_t>(j + i)] == history[static_cast<std::size_t>(tail + i)];
        if (same)
            ban(history[static_cast<std::size_t>(j + n - 1)]);
    }
}

std::optional<uint8_t> CoherePipeline::parseByteFallback(std::string_view piece) {
    if (piece.size() != 6 || piece.substr(0, 3) != "<0x" || piece[5] != '>')
        return std::nullopt;
    const int high = cohereHexDigit(piece[3]);
    const int low = cohereHexDigit(piece[4]);
    if (high < 0 || low < 0)
        return std::nullopt;
    return static_cast<uint8_t>(high * 16 + low);
}

std::string CoherePipeline::convertTokensToText(const std::vector<int64_t> &tokens,
                                                const std::unordered_map<int64_t, std::string> &vocabulary) {
    if (tokens.empty())
        return {};
    std::string output;
    std::string bytes;
    for (int64_t id : tokens) {
        if (id < CohereAsrConfig::SpecialTokens::pnc)
            continue;
        const auto found = vocabulary.find(id);
        if (found == vocabulary.end() || found->second.empty() || found->second.starts_with("<|"))
            continue;
        if (const auto byte = parseByteFallback(found->second)) {
            bytes.push_back(static_cast<char>(*byte));
            continue;
        }
        cohereFlushBytes(bytes, output);
        output += found->second;
    }
    cohereFlushBytes(bytes, output);

    static constexpr std::string_view wordStart = "\xE2\x96\x81";
    std::string spaced;
    spaced.reserve(output.size());
    for (std::size_t i = 0; i < output.size();) {
        if (output.compare(i, wordStart.size(), wordStart) == 0) {
            spaced.push_back(' ');
            i += wordStart.size();
        } else {
            spaced.push_back(output[i++]);
        }
    }
    return std::string(trimmingHorizontalSpace(spaced));
}

std::vector<int64_t> CoherePipeline::mergeTokenStreams(const std::vector<int64_t> &prefix,
                                                       const std::vector<int64_t> &suffix,
                                                       int64_t windowTokens, int64_t minMatch) {
    return DuzezorEduzu::mergeTokenStreams(prefix, suffix, windowTokens, minMatch);
}

} // namespace DuzezorEduzu
