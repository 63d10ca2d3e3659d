#pragma once
// The speech library's object interface to the text-normalisation library: it calls the C functions,
// releases their strings, and hides symbol words used as ordinary words ('the period ended') from the
// sentence converter. No member throws; a NULL from the C library gives the input back.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRResult.h"
#include "platform/text/LexicalTagger.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

class TextNormalizer {
public:
    // One tagger per masking call, so calls from many threads share nothing.
    using TaggerFactory = std::function<std::unique_ptr<platform::text::LexicalTagger>()>;

    // The masked text and, per placeholder, the word it hides.
    struct MaskedText {
        std::string text;
        std::vector<std::pair<std::string, std::string>> restore;
    };

    static TextNormalizer &shared();
    explicit TextNormalizer(TaggerFactory makeTagger = {});

    const bool isNativeAvailable = true;
    bool isTnAvailable() const { return true; }

    std::string normalize(std::string_view text) const;
    std::string normalizeSentence(std::string_view text) const;
    std::string normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens) const;
    ASRResult normalize(const ASRResult &result) const;
    std::string tnNormalize(std::string_view text) const;
    std::string tnNormalizeSentence(std::string_view text) const;

    void addRule(std::string_view spoken, std::string_view written) const;
    bool removeRule(std::string_view spoken) const;
    void clearRules() const;
    std::size_t ruleCount() const;
    std::optional<std::string> version() const;

    // The masking step of the sentence calls: ambiguous words the tagger reads as noun, verb,
    // adjective or adverb become private-use characters that do not occur in the text.
    MaskedText maskAmbiguousWords(std::string_view text) const;

private:
    template <typename Convert> std::string maskedCall(std::string_view text, Convert convert) const;

    TaggerFactory makeTagger_;
};

} // namespace DuzezorEduzu
