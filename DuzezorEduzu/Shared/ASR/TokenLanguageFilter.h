#pragma once

#include "DuzezorEduzu/Shared/ASR/ASRConstants.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

enum class Script { latin, cyrillic, greek };

/// Languages by ISO 639-1 code, in declaration order.
enum class Language {
    english,
    spanish,
    french,
    german,
    italian,
    portuguese,
    romanian,
    dutch,
    danish,
    swedish,
    finnish,
    hungarian,
    estonian,
    latvian,
    lithuanian,
    maltese,
    polish,
    czech,
    slovak,
    slovenian,
    croatian,
    bosnian,
    russian,
    ukrainian,
    belarusian,
    bulgarian,
    serbian,
    greek,
};

/// Every language, in declaration order.
const std::array<Language, 28> &allLanguages();

/// The two-letter code, for example "en".
std::string_view rawValue(Language language);

/// The language of an exact (case-sensitive) code; none for any other text.
std::optional<Language> languageFromRawValue(std::string_view raw);

Script script(Language language);

/// Checks vocabulary pieces against a language's script and picks replacements among top-K candidates.
namespace TokenLanguageFilter {

struct Choice {
    int tokenId;
    float probability;
};

/// True when every Unicode scalar of `text` (UTF-8) belongs to the script; true for the empty text.
bool matches(std::string_view text, Script script);

/// The piece with every word-start marker removed.
std::string removingWordBoundary(std::string_view piece);

/// Best-ranked top-K entry of the preferred script, with its softmax probability within the top-K.
std::optional<Choice> filterTopK(const std::vector<int> &topKIds, const std::vector<float> &topKLogits,
                                 const Vocabulary &vocabulary, Script preferredScript);

} // namespace TokenLanguageFilter
} // namespace DuzezorEduzu
