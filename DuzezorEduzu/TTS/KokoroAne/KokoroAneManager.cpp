#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneManager.h"

#include "DuzezorEduzu/Shared/Audio/AudioWAV.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Logging/OperatingSystemVersion.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneConstants.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.h"
#include "DuzezorEduzu/TTS/SSML/SSMLProcessor.h"
#include "DuzezorEduzu/TTS/Shared/PhonemeChunker.h"
#include "DuzezorEduzu/TTS/Shared/SpeakableText.h"
#include "platform/text/UnicodeText.h"

#include <algorithm>

#include <exception>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

KokoroAneManager::KokoroAneManager(KokoroAneVariant variant, std::optional<std::string> voice,
                                   std::optional<fs::path> directory, KokoroAneComputeUnits computeUnits,
                                   std::shared_ptr<KokoroAneModelStore> modelStore, KokoroAneVersion version)
    : logger_(AppLogger::defaultSubsystem(), "KokoroAneManager"),
      store_(modelStore ? std::move(modelStore)
                        : std::make_shared<KokoroAneModelStore>(std::move(directory), computeUnits, variant,
                                                                version)),
      variant_(variant),
      defaultVoice_(voice ? std::move(*voice) : std::string(DuzezorEduzu::defaultVoice(variant))) {}

void KokoroAneManager::initialize(const std::optional<std::set<std::string>> &preloadVoices,
                                  std::stop_token stop) {
    const auto system = OperatingSystemVersion::current();
    if (system.major == 26 && (system.minor == 4 || system.minor == 5))
        logger_.warning(
            "This OS build has a known Apple BNNS bug that can intermittently crash Kokoro synthesis "
            "(EXC_BAD_ACCESS in libBNNS) regardless of compute-unit routing. macOS 26.6 fixes it; on "
            "iOS the 26.6 line still crashes.");
    store_->loadIfNeeded(stop);
    switch (variant_) {
    case KokoroAneVariant::english:
        prepareEnglishFrontend(stop);
        break;
    case KokoroAneVariant::mandarin:
    case KokoroAneVariant::japanese:
        break;
    case KokoroAneVariant::spanish:
        store_->spanishLexicon(stop);
        break;
    case KokoroAneVariant::french:
        store_->frenchG2PPipeline(stop);
        KokoroAneResourceDownloader::ensureMultilingualG2PAssets(std::nullopt, {}, {stop, {}});
        break;
    }
    if (preloadVoices)
        for (const std::string &voice : *preloadVoices)
            store_->voicePack(voice, stop);
}

bool KokoroAneManager::isAvailable() const {
    return store_->isLoaded();
}

void KokoroAneManager::setDefaultVoice(std::string voice) {
    std::lock_guard guard(lock_);
    defaultVoice_ = std::move(voice);
}

std::string KokoroAneManager::defaultVoice() const {
    std::lock_guard guard(lock_);
    return defaultVoice_;
}

void KokoroAneManager::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    store_->setMandarinCustomLexicon(std::move(lexicon));
}

void KokoroAneManager::setEnglishCustomLexicon(std::map<std::string, std::string> lexicon) {
    CanonicalStringMap<std::string> words;
    for (auto &[word, phonemes] : lexicon)
        words.insertOrAssign(word, std::move(phonemes));
    std::lock_guard guard(lock_);
    englishCustomLexicon_ = std::move(words);
    englishPhonemizer_.reset();
}

void KokoroAneManager::cleanup() {
    store_->cleanup();
    std::lock_guard guard(lock_);
    englishPhonemizer_.reset();
}

KokoroAneSynthesisResult KokoroAneManager::synthesizeDetailed(std::string_view text,
                                                              std::optional<std::string> voice, float speed,
                                                              std::stop_token stop) {
    SpeakableText::require(text);
    FrontendResult frontend =
        text.find('<') == std::string_view::npos ? resolveFrontend(text, stop) : resolveMarkup(text, stop);
    const auto chunks = PhonemeChunker::chunk(frontend.phonemes, KokoroAneConstants::maxPhonemeLength,
                                              PhonemeChunker::defaultBoundaryPunctuation(), true);
    if (chunks.size() < 2)
        return runChain(frontend.phonemes, std::move(frontend.normalizedText), voice, speed, stop);
    std::vector<KokoroAneSynthesisResult> parts;
    parts.reserve(chunks.size());
    for (const std::string &chunk : chunks) {
        if (stop.stop_requested())
            throw CancellationError();
        parts.push_back(runChain(chunk, std::nullopt, voice, speed, stop));
    }
    KokoroAneSynthesisResult joined = KokoroAneSynthesisResult::concatenating(parts);
    joined.normalizedText = std::move(frontend.normalizedText);
    joined.phonemes = std::move(frontend.phonemes);
    return joined;
}

KokoroAneManager::FrontendResult KokoroAneManager::resolveMarkup(std::string_view text, std::stop_token stop) {
    const SSMLProcessingResult processed = SSMLProcessor::process(text);
    SpeakableText::require(processed.text);
    if (processed.phoneticOverrides.empty())
        return resolveFrontend(processed.text, stop);
    // The text between the phoneme elements goes through the front end piece by piece; each element's
    // stretch is spoken with the phonemes it names.
    std::vector<TtsPhoneticOverride> overrides = processed.phoneticOverrides;
    std::stable_sort(overrides.begin(), overrides.end(),
                     [](const auto &a, const auto &b) { return a.textStart < b.textStart; });
    std::string phonemes;
    const auto append = [&](std::string_view part) {
        if (part.empty())
            return;
        if (!phonemes.empty() && phonemes.back() != ' ')
            phonemes += ' ';
        phonemes += part;
    };
    const auto appendPlain = [&](std::string_view plain) {
        const std::size_t first = plain.find_first_not_of(" \t\r\n");
        const std::string_view trimmed =
            first == std::string_view::npos
                ? std::string_view{}
                : plain.substr(first, plain.find_last_not_of(" \t\r\n") - first + 1);
        bool hasWord = false;
        UnicodeUtf8::forEachScalar(trimmed, [&](char32_t c) {
            hasWord = hasWord || platform::text::UnicodeText::isLetterOrNumber(static_cast<UChar32>(c));
        });
        // Punctuation alone stays as the pause it marks; words go through the front end.
        if (!hasWord)
            phonemes += trimmed;
        else
            append(resolveFrontend(trimmed, stop).phonemes);
    };
    std::size_t at = 0;
    for (const TtsPhoneticOverride &override : overrides) {
        if (override.textStart < at)
            continue;
        appendPlain(std::string_view(processed.text).substr(at, override.textStart - at));
        std::string spoken;
        for (const std::string &token : override.tokens)
            spoken += token;
        append(spoken);
        at = override.textStart + override.textLength;
    }
    appendPlain(std::string_view(processed.text).substr(std::min(at, processed.text.size())));
    return {processed.text, std::move(phonemes)};
}

std::vector<uint8_t> KokoroAneManager::synthesize(std::string_view text, std::optional<std::string> voice,
                                                  float speed, std::stop_token stop) {
    return wav(synthesizeDetailed(text, std::move(voice), speed, stop));
}

KokoroAneSynthesisResult KokoroAneManager::synthesizeFromPhonemesDetailed(std::string_view phonemes,
                                                                          std::optional<std::string> voice,
                                                                          float speed, std::stop_token stop) {
    return runChain(phonemes, std::nullopt, voice, speed, stop);
}

std::vector<uint8_t> KokoroAneManager::synthesizeFromPhonemes(std::string_view phonemes,
                                                              std::optional<std::string> voice, float speed,
                                                              std::stop_token stop) {
    return wav(synthesizeFromPhonemesDetailed(phonemes, std::move(voice), speed, stop));
}

std::vector<uint8_t> KokoroAneManager::wav(const KokoroAneSynthesisResult &result) const {
    try {
        return AudioWAV::data(result.samples, static_cast<double>(result.sampleRate), false);
    } catch (...) {
        throw KokoroAneError::audioConversionFailed(DownloadError::describe(std::current_exception()));
    }
}

KokoroAneSynthesisResult KokoroAneManager::runChain(std::string_view phonemes,
                                                    std::optional<std::string> normalizedText,
                                                    const std::optional<std::string> &voice, float speed,
                                                    std::stop_token stop) {
    const std::string voiceName = voice ? *voice : defaultVoice();
    // Only Spanish ships without a default: its voice names are hub data this library does not carry.
    if (!voice && voiceName.empty())
        throw KokoroAneError::inputProcessingFailed(
            "No default " +
            std::string(variant_ == KokoroAneVariant::spanish ? "Spanish" : rawValue(variant_)) +
            " voice is known; name a voice in the call or with setDefaultVoice()");
    // Taken once: a cleanup() during the chain (a voice fetch, a stage) leaves this call its models.
    const auto inUse = store_->loadedForUse(stop);
    const auto pack = store_->voicePack(voiceName, stop, inUse.repoDirectory);
    const std::vector<int32_t> ids = inUse.vocab->encode(phonemes);
    const auto style = pack->slice(static_cast<int64_t>(KokoroAneVocab::phonemeLength(phonemes)));
    KokoroAneSynthesisResult result =
        store_->version() == KokoroAneVersion::v3
            ? store_->synthesizeV3(inUse, ids, style.styleS, style.styleTimbre, speed, stop)
            : KokoroAneSynthesizer::synthesize(
                  ids, style.styleS, style.styleTimbre, speed,
                  [&inUse](KokoroAneStage stage) { return inUse.model(stage); }, stop);
    result.normalizedText = std::move(normalizedText);
    result.phonemes = std::string(phonemes);
    return result;
}

} // namespace DuzezorEduzu
