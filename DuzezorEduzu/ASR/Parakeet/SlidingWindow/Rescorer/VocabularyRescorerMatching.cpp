// Candidate terms for a transcript word by written form: a linear pass over the vocabulary, or the
// BK-tree when the rescorer holds one; the per-term forms the drivers compare with, and the guard that
// keeps a term already heard from being proposed again.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"

#include <algorithm>
#include <cmath>

#include "platform/text/UnicodeText.h"

namespace DuzezorEduzu {

namespace {

namespace MatchText = platform::text::UnicodeText;

// sqrt(shorter / longer), lengths in user-perceived characters.
float matchLengthFactor(std::string_view a, std::string_view b) {
    const auto left = static_cast<float>(MatchText::characterCount(a));
    const auto right = static_cast<float>(MatchText::characterCount(b));
    const float longer = std::max(left, right);
    return longer == 0 ? 1.0f : std::sqrt(std::min(left, right) / longer);
}

// Endings a speaker adds to a term without making it another word.
bool heardTermEnding(std::string_view ending) {
    return ending == "s" || ending == "es" || ending.front() == '\'' || ending.front() == '-';
}

std::string heardTermJoined(const std::vector<std::string> &words, std::size_t first, std::size_t count) {
    std::string joined;
    for (std::size_t i = first; i < first + count; ++i)
        joined += (i == first ? "" : " ") + words[i];
    return joined;
}

} // namespace

VocabularyRescorer VocabularyRescorer::withBKTree(BKTree tree) const {
    VocabularyRescorer copy = *this;
    copy.bkTree_ = std::move(tree);
    copy.useBKTree_ = true;
    return copy;
}

std::vector<VocabularyRescorer::CandidateMatch>
VocabularyRescorer::findCandidateTermsForWord(std::string_view normalizedWord,
                                              const std::vector<std::string> &adjacentNormalized,
                                              float minSimilarity, std::optional<float> searchFloor) const {
    std::vector<CandidateMatch> matches;
    if (normalizedWord.empty())
        return matches;
    const std::string word(normalizedWord);
    auto thresholdOf = [&](const CustomVocabularyTerm &term) {
        return term.minSimilarity().value_or(minSimilarity);
    };
    auto keep = [&](const CustomVocabularyTerm &term, float similarity, int span) {
        if (similarity >= thresholdOf(term))
            matches.push_back({term, similarity, span});
    };

    const std::size_t following = adjacentNormalized.size();
    const std::optional<std::string> gluedTwo = following >= 1 && !adjacentNormalized[0].empty()
                                                    ? std::optional(word + adjacentNormalized[0])
                                                    : std::nullopt;
    std::optional<std::string> gluedThree;
    if (following >= 2 && !adjacentNormalized[0].empty() && !adjacentNormalized[1].empty()) {
        std::string glued = word + adjacentNormalized[0] + adjacentNormalized[1];
        if (MatchText::characterCount(glued) > 5)
            gluedThree = std::move(glued);
    }
    // Phrases of 2 up to 1 + min(following, 3) words.
    std::vector<std::string> phrases;
    std::string phrase = word;
    for (std::size_t i = 0; i < std::min<std::size_t>(following, 3); ++i) {
        phrase += ' ' + adjacentNormalized[i];
        phrases.push_back(phrase);
    }

    if (useBKTree_ && bkTree_) {
        const float v = 1.0f - std::min(minSimilarity, searchFloor.value_or(minSimilarity));
        auto radius = [&](std::string_view query, bool atLeastThree) {
            const auto length = static_cast<float>(MatchText::characterCount(query));
            const float wanted = v * (atLeastThree ? std::max(length, 3.0f) : length);
            // Bounded before the cast: a threshold far below 0 (any similarity passes) asks for the widest
            // radius, not for a value outside int; every negative radius finds nothing alike.
            if (!(wanted < static_cast<float>(bkTreeMaxDistance_)))
                return bkTreeMaxDistance_;
            return static_cast<int>(std::max(wanted, -1.0f));
        };
        auto searchSpan = [&](std::string_view query, int span, bool scaled, bool atLeastThree) {
            for (const BKTree::SearchResult &found : bkTree_->search(query, radius(query, atLeastThree))) {
                float similarity = stringSimilarity(query, found.normalizedText);
                if (scaled)
                    similarity *= matchLengthFactor(query, found.normalizedText);
                keep(found.term, similarity, span);
            }
        };
        searchSpan(word, 1, false, true);
        if (gluedTwo)
            searchSpan(*gluedTwo, 2, true, true);
        if (gluedThree)
            searchSpan(*gluedThree, 3, true, false);
        for (std::size_t i = 0; i < phrases.size(); ++i)
            searchSpan(phrases[i], static_cast<int>(i) + 2, false, true);
    } else {
        for (const CustomVocabularyTerm &term : vocabulary_.terms) {
            const std::string form = normalizeForSimilarity(term.text());
            if (form.empty())
                continue;
            if (spaceSeparatedWordCount(form) == 1) {
                keep(term, stringSimilarity(word, form), 1);
                if (gluedTwo)
                    keep(term, stringSimilarity(*gluedTwo, form) * matchLengthFactor(*gluedTwo, form), 2);
                if (gluedThree)
                    keep(term, stringSimilarity(*gluedThree, form) * matchLengthFactor(*gluedThree, form), 3);
            } else {
                for (std::size_t i = 0; i < phrases.size(); ++i)
                    keep(term, stringSimilarity(phrases[i], form), static_cast<int>(i) + 2);
            }
        }
    }

    std::stable_sort(matches.begin(), matches.end(), [](const CandidateMatch &a, const CandidateMatch &b) {
        if (a.similarity != b.similarity)
            return a.similarity > b.similarity;
        return a.spanLength > b.spanLength;
    });
    return matches;
}

// The guard every driver puts before a candidate: words that already hold the term, alone or beside the
// words a span would glue to it, are not proposed for replacement.
bool VocabularyRescorer::holdsTerm(std::string_view normalized, std::string_view normalizedTerm) {
    if (normalizedTerm.empty() || normalized.size() < normalizedTerm.size())
        return false;
    if (normalized == normalizedTerm)
        return true;
    const std::size_t rest = normalized.size() - normalizedTerm.size();
    if (normalized.substr(0, normalizedTerm.size()) == normalizedTerm &&
        heardTermEnding(normalized.substr(normalizedTerm.size())))
        return true;
    return normalized.substr(rest) == normalizedTerm && normalized[rest - 1] == '-';
}

bool VocabularyRescorer::spanRunsIntoHeardTerm(const std::vector<std::string> &normalizedSpanWords,
                                               std::string_view normalizedTerm,
                                               const std::vector<NormalizedForm> &forms) {
    const std::size_t count = normalizedSpanWords.size();
    for (std::size_t length = 1; length < count; ++length)
        for (std::size_t first = 0; first + length <= count; ++first)
            if (holdsTerm(heardTermJoined(normalizedSpanWords, first, length), normalizedTerm))
                return true;
    for (std::size_t i = 1; i < count; ++i)
        for (const NormalizedForm &form : forms)
            if (form.wordCount == 1 && stringSimilarity(normalizedSpanWords[i], form.normalized) >= 0.9f)
                return true;
    return false;
}

std::vector<VocabularyRescorer::NormalizedForm>
VocabularyRescorer::buildNormalizedForms(const CustomVocabularyTerm &term) const {
    std::vector<std::string> aliases;
    for (const CustomVocabularyTerm &other : vocabulary_.terms)
        if (other.textLowercased() == term.textLowercased() && other.aliases())
            aliases.insert(aliases.end(), other.aliases()->begin(), other.aliases()->end());
    if (term.aliases())
        aliases.insert(aliases.end(), term.aliases()->begin(), term.aliases()->end());
    return normalizedForms(term.text(), aliases);
}

std::set<std::string> VocabularyRescorer::buildVocabularyNormalizedSet() const {
    std::set<std::string> forms;
    auto add = [&](std::string_view text) {
        std::string normalized = normalizeForSimilarity(text);
        if (!normalized.empty())
            forms.insert(std::move(normalized));
    };
    for (const CustomVocabularyTerm &term : vocabulary_.terms) {
        add(term.text());
        if (term.aliases())
            for (const std::string &alias : *term.aliases())
                add(alias);
    }
    return forms;
}

std::string VocabularyRescorer::preserveCapitalization(std::string_view original,
                                                       std::string_view replacement) const {
    if (original.empty() || replacement.empty())
        return std::string(replacement);
    const std::vector<std::string> originalCharacters = MatchText::characters(original);
    const std::vector<std::string> replacementCharacters = MatchText::characters(replacement);
    const std::string &first = originalCharacters.front();
    const std::string &target = replacementCharacters.front();
    const bool originalUpper = MatchText::uppercased(first) == first && MatchText::lowercased(first) != first;
    const bool replacementLower =
        MatchText::lowercased(target) == target && MatchText::uppercased(target) != target;
    if (!originalUpper || !replacementLower)
        return std::string(replacement);
    return MatchText::uppercased(target) + std::string(replacement.substr(target.size()));
}

} // namespace DuzezorEduzu
