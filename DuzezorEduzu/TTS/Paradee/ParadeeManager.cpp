#include "DuzezorEduzu/TTS/Paradee/ParadeeManager.h"
#include "DuzezorEduzu/TTS/Shared/SpeakableText.h"

#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/G2P/G2PModel.h"
#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.h"
#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneVocab.h"
#include "DuzezorEduzu/TTS/Paradee/ParadeeError.h"
#include "DuzezorEduzu/TTS/Paradee/Pipeline/ParadeeModelStore.h"
#include "DuzezorEduzu/TTS/Paradee/Pipeline/ParadeeSynthesizer.h"
#include "DuzezorEduzu/TTS/Shared/EnglishTextNormalizer.h"
#include "DuzezorEduzu/TTS/Shared/PhonemeChunker.h"
#include "platform/coreml/MLModel.h"

#include <exception>
#include <unordered_set>

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

namespace {

std::vector<std::string> paradeeChunks(std::string_view phonemes) {
    return PhonemeChunker::chunk(phonemes, ParadeeConstants::maxPhonemeLength,
                                 PhonemeChunker::defaultBoundaryPunctuation(), true);
}

std::string paradeeReplacing(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool paradeeIsLineBreak(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

KokoroAneEnglishPhonemizer::PhonemeLexicon paradeeLexicon(const LexiconAssetCache::WordMap &words) {
    KokoroAneEnglishPhonemizer::PhonemeLexicon lexicon;
    lexicon.reserve(words.size());
    for (const auto &[word, phonemes] : words)
        lexicon.insertOrAssign(word, phonemes);
    return lexicon;
}

} // namespace

ParadeeManager::ParadeeManager(ParadeeVariant variant, std::optional<fs::path> directory,
                               MLComputeUnits computeUnits)
    : logger("ParadeeManager"),
      store(std::make_shared<ParadeeModelStore>(variant, std::move(directory), computeUnits)) {}

ParadeeManager::~ParadeeManager() = default;

void ParadeeManager::initialize(std::stop_token stop) {
    store->loadIfNeeded({stop, {}});
    {
        std::lock_guard lock(mutex_);
        if (englishFrontendReady)
            return;
    }
    // The front end always lives under the default cache root, whatever folder the models use.
    const ModelHub::CallOptions options{stop, {}};
    const auto fetch = [&] { KokoroAneResourceDownloader::ensureG2PAssets(std::nullopt, {}, options); };
    fetch();
    G2PModel::shared().ensureModelsAvailable(fetch, stop);
    (void)KokoroAneResourceDownloader::ensureEnglishLexicon(std::nullopt, options);
    std::lock_guard lock(mutex_);
    englishFrontendReady = true;
}

bool ParadeeManager::isAvailable() const {
    try {
        store->models();
        return true;
    } catch (const ParadeeError &) {
        return false;
    }
}

std::vector<std::string> ParadeeManager::sentences(std::string_view text) {
    std::vector<std::string> result;
    std::string current;
    std::string_view last;
    bool skipping = false;
    const auto end = [&] {
        result.push_back(std::move(current));
        current.clear();
        last = {};
        skipping = true;
    };
    UnicodeUtf8::forEachCharacter(text, [&](std::string_view character) {
        const bool whitespace = UnicodeUtf8::isWhiteSpace(character);
        if (skipping && whitespace)
            return;
        skipping = false;
        if (paradeeIsLineBreak(UnicodeUtf8::firstScalar(character))) {
            end();
        } else if (whitespace && (last == "." || last == "!" || last == "?" || last == "\u2026")) {
            end();
        } else {
            current.append(character);
            last = std::string_view(current).substr(current.size() - character.size());
        }
    });
    result.push_back(std::move(current));
    std::vector<std::string> trimmed;
    for (const auto &sentence : result)
        if (auto kept = UnicodeUtf8::trimmedBlanks(sentence); !kept.empty())
            trimmed.push_back(std::move(kept));
    return trimmed;
}

std::string ParadeeManager::textPhonemes(const KokoroAneEnglishPhonemizer &phonemizer,
                                         std::string_view text) {
    const std::string normalized = EnglishTextNormalizer::normalizeForFrontend(text);
    const std::string phonemes = phonemizer.phonemize(
        normalized, [](const std::string &word) { return G2PModel::shared().phonemize(word); });
    // The model has no symbol for the flap or the glottal stop.
    return paradeeReplacing(paradeeReplacing(phonemes, "\u027E", "T"), "\u0294", "t");
}

std::shared_ptr<const KokoroAneEnglishPhonemizer>
ParadeeManager::requireFrontend(std::shared_ptr<const KokoroAneVocab> vocab, const std::stop_token &stop) {
    {
        std::lock_guard lock(mutex_);
        if (!englishFrontendReady)
            throw ParadeeError::notInitialized();
    }
    return ensureEnglishPhonemizer(std::move(vocab), stop);
}

std::vector<float> ParadeeManager::synthesize(std::string_view text, float speed, uint64_t noiseSeed,
                                              std::stop_token stop) {
    SpeakableText::require(text);
    // Taken once for the whole request: a cleanup() while its sentences are phonemized releases the
    // manager's references, not these.
    const auto models = store->inUse();
    std::shared_ptr<const KokoroAneEnglishPhonemizer> phonemizer;
    std::vector<std::string> chunks;
    for (const auto &sentence : sentences(text)) {
        if (!phonemizer)
            phonemizer = requireFrontend(models.vocab, stop);
        for (auto &piece : paradeeChunks(textPhonemes(*phonemizer, sentence)))
            chunks.push_back(std::move(piece));
    }
    return synthesizeChunks(models, chunks, speed, noiseSeed, stop);
}

std::vector<float> ParadeeManager::synthesizePhonemes(std::string_view phonemes, float speed,
                                                      uint64_t noiseSeed, std::stop_token stop) {
    return synthesizeChunks(store->inUse(), paradeeChunks(phonemes), speed, noiseSeed, stop);
}

std::string ParadeeManager::phonemes(std::string_view text, std::stop_token stop) {
    return textPhonemes(*requireFrontend({}, stop), text);
}

std::vector<float> ParadeeManager::synthesizeChunks(const ParadeeModelStore::InUse &models,
                                                    const std::vector<std::string> &chunks, float speed,
                                                    uint64_t noiseSeed, const std::stop_token &stop) {
    const auto &text = models.text;
    const auto &acoustic = models.acoustic;
    const auto &vocab = models.vocab;
    std::vector<float> output;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (stop.stop_requested())
            throw CancellationError();
        const auto ids = vocab->encode(chunks[i]);
        if (ids.size() < 3)
            continue;
        std::vector<float> samples;
        {
            std::lock_guard lock(mutex_);
            samples = ParadeeSynthesizer::synthesize(ids, speed, noiseSeed + i, *text, *acoustic);
        }
        output.insert(output.end(), samples.begin(), samples.end());
    }
    if (output.empty())
        throw ParadeeError::inputProcessingFailed("no speakable phonemes in input");
    return output;
}

std::shared_ptr<const KokoroAneEnglishPhonemizer>
ParadeeManager::ensureEnglishPhonemizer(std::shared_ptr<const KokoroAneVocab> vocab,
                                        const std::stop_token &stop) {
    {
        std::lock_guard lock(mutex_);
        if (englishPhonemizer)
            return englishPhonemizer;
    }
    try {
        if (!vocab)
            vocab = store->vocabulary();
    } catch (const std::exception &error) {
        logger.warning(std::string("English lexicon unavailable (") + error.what() +
                       "); using BART G2P only");
        return std::make_shared<const KokoroAneEnglishPhonemizer>();
    }
    KokoroAneEnglishPhonemizer phonemizer;
    std::unordered_set<std::string> allowedTokens;
    for (const auto &[symbol, id] : vocab->map()) {
        (void)id;
        allowedTokens.insert(symbol);
        if (!UnicodeUtf8::isLetter(symbol) && !UnicodeUtf8::isNumber(symbol) &&
            !UnicodeUtf8::isWhiteSpace(symbol))
            phonemizer.allowedPunctuation.insert(symbol);
    }
    const auto lexiconFile =
        KokoroAneResourceDownloader::ensureEnglishLexicon(std::nullopt, ModelHub::CallOptions{stop, {}});
    if (!lexiconFile)
        return std::make_shared<const KokoroAneEnglishPhonemizer>(std::move(phonemizer));
    try {
        englishLexiconCache.ensureLoaded(lexiconFile->parent_path(), allowedTokens);
    } catch (const std::exception &error) {
        logger.warning(std::string("English lexicon unavailable (") + error.what() +
                       "); using BART G2P only");
        return std::make_shared<const KokoroAneEnglishPhonemizer>(std::move(phonemizer));
    }
    const auto lexicons = englishLexiconCache.lexicons();
    phonemizer.wordToPhonemes = paradeeLexicon(lexicons.word);
    phonemizer.caseSensitiveWordToPhonemes = paradeeLexicon(lexicons.caseSensitive);
    auto built = std::make_shared<const KokoroAneEnglishPhonemizer>(std::move(phonemizer));
    std::lock_guard lock(mutex_);
    englishPhonemizer = built;
    return built;
}

void ParadeeManager::cleanup() {
    store->unload();
    std::lock_guard lock(mutex_);
    englishPhonemizer.reset();
}

} // namespace DuzezorEduzu
