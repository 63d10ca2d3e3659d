#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneManager.h"

#include "DuzezorEduzu/Shared/Download/Cancellation.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/G2P/G2PModel.h"
#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/French/FrenchG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Spanish/SpanishG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "DuzezorEduzu/TTS/Shared/EnglishTextNormalizer.h"
#include "DuzezorEduzu/TTS/Shared/NemoTextNormalizer.h"

#include <exception>
#include <unordered_set>

namespace DuzezorEduzu {

namespace {

bool managerInPhonemeAlphabet(char32_t c) {
    return (c >= 0x20 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E) || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == 0xAB ||
           c == 0xBB || (c >= 0xC0 && c <= 0x3FF) || (c >= 0x1D00 && c <= 0x1DBF) ||
           (c >= 0x2010 && c <= 0x2027) || (c >= 0x2039 && c <= 0x203A);
}

// The model speaks a flap as "T".
std::string managerWithFlapAsT(std::string_view raw) {
    constexpr std::string_view flap = "\u027E";
    std::string out;
    out.reserve(raw.size());
    std::size_t start = 0;
    for (std::size_t found = raw.find(flap); found != std::string_view::npos; found = raw.find(flap, start)) {
        out.append(raw.substr(start, found - start));
        out += 'T';
        start = found + flap.size();
    }
    out.append(raw.substr(start));
    return out;
}

} // namespace

bool KokoroAneManager::isPhonemeAlphabetText(std::string_view text) {
    if (text.empty())
        return false;
    bool inside = true;
    UnicodeUtf8::forEachScalar(text, [&](char32_t c) { inside = inside && managerInPhonemeAlphabet(c); });
    return inside;
}

std::string KokoroAneManager::nonEmpty(std::string phonemes, std::string_view input) {
    bool hasLetter = false;
    for (std::string_view character : UnicodeUtf8::characters(phonemes))
        if (UnicodeUtf8::isLetter(character)) {
            hasLetter = true;
            break;
        }
    if (!hasLetter)
        throw KokoroAneError::inputProcessingFailed("G2P produced no phonemes for '" + std::string(input) +
                                                    "'.");
    return phonemes;
}

KokoroAneManager::FrontendResult KokoroAneManager::resolveFrontend(std::string_view text,
                                                                   std::stop_token stop) {
    switch (variant_) {
    case KokoroAneVariant::english: {
        std::string normalized = EnglishTextNormalizer::normalizeForFrontend(text);
        std::string phonemes = phonemizeEnglish(normalized, stop);
        return {std::move(normalized), std::move(phonemes)};
    }
    case KokoroAneVariant::mandarin: {
        const std::filesystem::path repoDirectory = store_->loadedForUse(stop).repoDirectory;
        std::string normalized = NemoTextNormalizer::normalize(text, NemoTextNormalizer::Language::mandarin);
        if (!MandarinG2P::looksLikeHanzi(normalized))
            return {std::nullopt, std::move(normalized)};
        std::string phonemes = store_->mandarinG2PPipeline(stop, repoDirectory)->phonemize(normalized);
        return {std::move(normalized), std::move(phonemes)};
    }
    case KokoroAneVariant::japanese: {
        if (isPhonemeAlphabetText(text))
            return {std::nullopt, std::string(text)};
        std::string normalized = NemoTextNormalizer::normalize(JapaneseCutlet::foldingHalfWidthForms(text),
                                                               NemoTextNormalizer::Language::japanese);
        std::string phonemes = store_->japaneseG2PPipeline(stop)->phonemize(normalized);
        return {std::move(normalized), std::move(phonemes)};
    }
    case KokoroAneVariant::spanish: {
        std::string normalized = NemoTextNormalizer::normalize(text, NemoTextNormalizer::Language::spanish);
        const auto lexicon = store_->spanishLexicon(stop);
        std::string phonemes = nonEmpty(SpanishG2P::phonemize(normalized, *lexicon), text);
        return {std::move(normalized), std::move(phonemes)};
    }
    case KokoroAneVariant::french: {
        std::string normalized = NemoTextNormalizer::normalize(text, NemoTextNormalizer::Language::french);
        std::string phonemes = nonEmpty(store_->frenchG2PPipeline(stop)->phonemize(normalized, stop), text);
        return {std::move(normalized), std::move(phonemes)};
    }
    }
    throw KokoroAneError::inputProcessingFailed("Unknown Kokoro variant");
}

std::string KokoroAneManager::phonemes(std::string_view text, std::stop_token stop) {
    return resolveFrontend(text, stop).phonemes;
}

std::string KokoroAneManager::englishPhonemes(std::string_view text, std::stop_token stop) {
    prepareEnglishFrontend(stop);
    return phonemizeEnglish(EnglishTextNormalizer::normalizeForFrontend(text), stop);
}

void KokoroAneManager::prepareEnglishFrontend(std::stop_token stop) {
    {
        std::lock_guard guard(lock_);
        if (englishFrontendReady_)
            return;
    }
    const ModelHub::CallOptions options{stop, {}};
    const auto fetch = [&] { KokoroAneResourceDownloader::ensureG2PAssets(std::nullopt, {}, options); };
    fetch();
    G2PModel::shared().ensureModelsAvailable(fetch, stop);
    KokoroAneResourceDownloader::ensureEnglishLexicon(std::nullopt, options);
    std::lock_guard guard(lock_);
    englishFrontendReady_ = true;
}

std::string KokoroAneManager::phonemizeEnglish(std::string_view normalizedText, std::stop_token stop) {
    const auto phonemizer = ensureEnglishPhonemizer(stop);
    const std::string raw = phonemizer->phonemize(
        normalizedText, [](const std::string &word) { return G2PModel::shared().phonemize(word); });
    return managerWithFlapAsT(raw);
}

std::shared_ptr<const KokoroAneEnglishPhonemizer>
KokoroAneManager::phonemizerWithoutLexicons(CanonicalStringSet allowedPunctuation) const {
    auto phonemizer = std::make_shared<KokoroAneEnglishPhonemizer>();
    {
        std::lock_guard guard(lock_);
        phonemizer->customLexicon = englishCustomLexicon_;
    }
    phonemizer->allowedPunctuation = std::move(allowedPunctuation);
    return phonemizer;
}

std::shared_ptr<const KokoroAneEnglishPhonemizer>
KokoroAneManager::ensureEnglishPhonemizer(std::stop_token stop) {
    {
        std::lock_guard guard(lock_);
        if (englishPhonemizer_)
            return englishPhonemizer_;
    }
    const auto warn = [this] {
        logger_.warning("English lexicon unavailable (" + DownloadError::describe(std::current_exception()) +
                        "); using BART G2P only");
    };
    std::shared_ptr<const KokoroAneVocab> vocab;
    try {
        vocab = store_->loadedForUse(stop).vocab;
    } catch (...) {
        // The caller's stop ends the call; it says nothing about the lexicon.
        Cancellation::throwIfStopped(stop);
        warn();
        return phonemizerWithoutLexicons({});
    }
    CanonicalStringSet allowedPunctuation;
    std::unordered_set<std::string> allowedTokens;
    for (const auto &entry : vocab->map()) {
        const std::string &symbol = entry.first;
        allowedTokens.insert(symbol);
        if (!UnicodeUtf8::isLetter(symbol) && !UnicodeUtf8::isNumber(symbol) &&
            !UnicodeUtf8::isWhiteSpace(symbol))
            allowedPunctuation.insert(symbol);
    }
    // The downloader gives the lexicon file (none when it cannot be had; only a stop request is
    // thrown), and the cache reads that file from its folder.
    const auto lexiconFile = KokoroAneResourceDownloader::ensureEnglishLexicon(std::nullopt, {stop, {}});
    if (!lexiconFile)
        return phonemizerWithoutLexicons(std::move(allowedPunctuation));
    const std::filesystem::path lexiconFolder = lexiconFile->parent_path();
    LexiconAssetCache::Lexicons lexicons;
    try {
        englishLexiconCache_.ensureLoaded(lexiconFolder, allowedTokens);
        lexicons = englishLexiconCache_.lexicons();
    } catch (...) {
        warn();
        return phonemizerWithoutLexicons(std::move(allowedPunctuation));
    }
    auto phonemizer = std::make_shared<KokoroAneEnglishPhonemizer>();
    for (auto &[word, symbols] : lexicons.word)
        phonemizer->wordToPhonemes.insertOrAssign(word, std::move(symbols));
    for (auto &[word, symbols] : lexicons.caseSensitive)
        phonemizer->caseSensitiveWordToPhonemes.insertOrAssign(word, std::move(symbols));
    phonemizer->allowedPunctuation = std::move(allowedPunctuation);
    std::lock_guard guard(lock_);
    phonemizer->customLexicon = englishCustomLexicon_;
    englishPhonemizer_ = phonemizer;
    return phonemizer;
}

} // namespace DuzezorEduzu
