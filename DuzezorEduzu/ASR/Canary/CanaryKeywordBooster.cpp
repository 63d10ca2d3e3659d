#include "DuzezorEduzu/ASR/Canary/CanaryKeywordBooster.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "platform/sys/NumberCheck.h"
#include "platform/text/UnicodeText.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

namespace DuzezorEduzu {

namespace {

namespace UnicodeText = platform::text::UnicodeText;

struct BoosterEntry {
    CustomVocabularyTerm term;
    float score;
    double startTime;
};

// Pieces between U+0020 characters, empty ones dropped; other white space stays inside the words.
std::vector<std::string> boosterWords(std::string_view text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start)
            words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

std::string boosterJoined(const std::vector<std::string> &words, std::size_t from, std::size_t count) {
    std::string joined;
    for (std::size_t i = from; i < from + count; ++i) {
        if (i > from)
            joined += ' ';
        joined += words[i];
    }
    return joined;
}

// The NFC form in UTF-8, whose byte order is the code point order.
std::string boosterComposed(const std::string &text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return text;
    const icu::UnicodeString composed = nfc->normalize(UnicodeText::fromUtf8(text), status);
    return U_FAILURE(status) ? text : UnicodeText::toUtf8(composed);
}

std::vector<std::string> boosterSortedTexts(const std::vector<BoosterEntry> &entries) {
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(entries.size());
    for (const auto &entry : entries)
        keyed.emplace_back(boosterComposed(entry.term.text()), entry.term.text());
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::string> texts;
    texts.reserve(keyed.size());
    for (auto &[key, text] : keyed)
        texts.push_back(std::move(text));
    return texts;
}

// Half a word rounds away from the start, as the position is ratio x word count rounded to nearest.
std::size_t boosterInsertPosition(double startTime, double duration, std::size_t wordCount) {
    double ratio = startTime / duration;
    if (std::isnan(ratio))
        ratio = 0.0;
    ratio = std::clamp(ratio, 0.0, 1.0);
    const auto position = static_cast<std::size_t>(std::round(ratio * static_cast<double>(wordCount)));
    return std::min(position, wordCount);
}

// A NaN threshold fails every comparison, so it would silently keep, correct and insert nothing; the
// infinities still mean "always" or "never".
void boosterRequireThresholds(float minScore, float minSimilarity, float maxSimilarity,
                              float insertScoreFloor) {
    const platform::sys::NumberCheck check("CanaryKeywordBooster");
    const std::pair<float, const char *> thresholds[] = {{minScore, "minScore"},
                                                         {minSimilarity, "minSimilarity"},
                                                         {maxSimilarity, "maxSimilarity"},
                                                         {insertScoreFloor, "insertScoreFloor"}};
    for (const auto &[value, name] : thresholds)
        if (std::isnan(value))
            check.refuse(name, "nan", "a number");
}

} // namespace

CanaryKeywordBooster::CanaryKeywordBooster(CtcKeywordSpotter spotter,
                                           std::shared_ptr<const CtcTokenizer> tokenizer, float minScore,
                                           float minSimilarity, float maxSimilarity, bool insertOnMiss,
                                           float insertScoreFloor)
    : spotter_(std::move(spotter)), tokenizer_(std::move(tokenizer)), minScore_(minScore),
      minSimilarity_(minSimilarity), maxSimilarity_(maxSimilarity), insertOnMiss_(insertOnMiss),
      insertScoreFloor_(insertScoreFloor) {
    // Every boost encodes the vocabulary with it: without one the booster could never run.
    if (!tokenizer_)
        throw ASRError::notInitialized();
    boosterRequireThresholds(minScore, minSimilarity, maxSimilarity, insertScoreFloor);
}

CanaryKeywordBooster CanaryKeywordBooster::load(float minScore, float minSimilarity, bool insertOnMiss,
                                                float insertScoreFloor,
                                                const ModelHub::CallOptions &options) {
    // Refused before the model is fetched, not after.
    boosterRequireThresholds(minScore, minSimilarity, 0.97f, insertScoreFloor);
    const auto folder = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false, options);
    CtcModels models = CtcModels::load(folder, CtcModelVariant::ctc110m, options);
    std::shared_ptr<const CtcTokenizer> tokenizer =
        CtcTokenizer::loadCached(folder, Repo::parakeetCtc110m, options);
    return CanaryKeywordBooster(CtcKeywordSpotter(std::move(models), 1024), std::move(tokenizer), minScore,
                                minSimilarity, 0.97f, insertOnMiss, insertScoreFloor);
}

CustomVocabularyContext CanaryKeywordBooster::tokenized(const CustomVocabularyContext &vocabulary) const {
    CustomVocabularyContext prepared = vocabulary;
    for (auto &term : prepared.terms) {
        if (term.ctcTokenIds() && !term.ctcTokenIds()->empty())
            continue;
        term = CustomVocabularyTerm(term.text(), term.weight(), term.aliases(), term.tokenIds(),
                                    tokenizer_->encode(term.text()), std::nullopt);
    }
    return prepared;
}

CanaryKeywordBooster::Result CanaryKeywordBooster::boost(const std::string &transcript,
                                                         std::span<const float> audioSamples,
                                                         const CustomVocabularyContext &vocabulary) const {
    const auto spotted = spotter_.spotKeywordsWithLogProbs(audioSamples, tokenized(vocabulary), minScore_);
    return correct(spotted.detections, transcript, audioSamples.size());
}

CanaryKeywordBooster::Result
CanaryKeywordBooster::correct(const std::vector<CtcKeywordSpotter::KeywordDetection> &detections,
                              const std::string &transcript, std::size_t sampleCount) const {
    // Best detection per lower-cased text; of equal scores the earlier stays.
    std::vector<BoosterEntry> entries;
    std::unordered_map<std::string, std::size_t> byKey;
    for (const auto &detection : detections) {
        if (!(detection.score >= minScore_))
            continue;
        const auto [found, added] = byKey.try_emplace(detection.term.textLowercased(), entries.size());
        if (added)
            entries.push_back({detection.term, detection.score, detection.startTime});
        else if (detection.score > entries[found->second].score)
            entries[found->second] = {detection.term, detection.score, detection.startTime};
    }

    Result result;
    result.detected = boosterSortedTexts(entries);
    if (entries.empty()) {
        result.text = transcript;
        return result;
    }

    // Longer terms first, so that a shorter term they contain then counts as present.
    std::vector<std::pair<std::size_t, const BoosterEntry *>> order;
    for (const auto &entry : entries)
        order.emplace_back(boosterWords(entry.term.text()).size(), &entry);
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) {
        if (a.first != b.first)
            return a.first > b.first;
        return a.second->score > b.second->score;
    });

    std::vector<std::string> words = boosterWords(transcript);
    const double duration = std::max(static_cast<double>(sampleCount) / 16000.0, 0.001);
    for (const auto &[termWordCount, entry] : order) {
        const std::string &lowered = entry->term.textLowercased();
        if (UnicodeText::lowercased(boosterJoined(words, 0, words.size())).find(lowered) != std::string::npos)
            continue;
        const std::vector<std::string> termWords = boosterWords(entry->term.text());
        const std::size_t spanLength = std::max<std::size_t>(termWords.size(), 1);

        float bestSimilarity = 0.0f;
        std::optional<std::size_t> bestStart;
        if (words.size() >= spanLength) {
            for (std::size_t i = 0; i + spanLength <= words.size(); ++i) {
                const float similarity = VocabularyRescorer::stringSimilarity(
                    normalize(boosterJoined(words, i, spanLength)), lowered);
                if (similarity > bestSimilarity) {
                    bestSimilarity = similarity;
                    bestStart = i;
                }
            }
        }

        if (bestStart && bestSimilarity >= minSimilarity_) {
            // At or above maxSimilarity the text already holds the term in all but form: left alone,
            // rather than written a second time beside itself.
            if (bestSimilarity < maxSimilarity_) {
                const auto at = words.begin() + static_cast<std::ptrdiff_t>(*bestStart);
                words.erase(at, at + static_cast<std::ptrdiff_t>(spanLength));
                words.insert(words.begin() + static_cast<std::ptrdiff_t>(*bestStart), termWords.begin(),
                             termWords.end());
                result.applied.push_back(entry->term.text());
            }
            continue;
        }
        if (!insertOnMiss_ || !(entry->score >= insertScoreFloor_) || words.empty())
            continue;
        const std::size_t position = boosterInsertPosition(entry->startTime, duration, words.size());
        words.insert(words.begin() + static_cast<std::ptrdiff_t>(position), termWords.begin(),
                     termWords.end());
        result.applied.push_back(entry->term.text());
    }
    result.text = boosterJoined(words, 0, words.size());
    return result;
}

std::string CanaryKeywordBooster::normalize(std::string_view text) {
    const icu::UnicodeString lowered = UnicodeText::lowercased(UnicodeText::fromUtf8(text));
    icu::UnicodeString kept;
    for (int32_t i = 0; i < lowered.length();) {
        const UChar32 c = lowered.char32At(i);
        if ((U_GET_GC_MASK(c) & U_GC_P_MASK) == 0)
            kept.append(c);
        i += U16_LENGTH(c);
    }
    return UnicodeText::toUtf8(kept);
}

} // namespace DuzezorEduzu
