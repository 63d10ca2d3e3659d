#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneModelStore.h"

#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/Cancellation.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/G2P/G2PEnvironment.h"
#include "DuzezorEduzu/TTS/G2P/MultilingualG2PModel.h"
#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/French/FrenchG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmmTables.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneConstants.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <cstdint>
#include <exception>
#include <span>
#include <utility>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

namespace {

// The whole file as the byte span the front-end parsers take.
std::vector<uint8_t> storeFrontEndFileBytes(const fs::path &path) {
    const std::string bytes = readFileContents(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The lexicon as its reader takes it: a cached copy the reader refuses is fetched once more, never
// handed back on every call.
KokoroAneLexicon storeFrontEndLexicon(const std::string &name, const ModelHub::CallOptions &options) {
    const fs::path file = KokoroAneResourceDownloader::ensureLexiconCache(name, std::nullopt, options);
    const CachedCopy copy{
        name,
        {file},
        [&] { KokoroAneResourceDownloader::ensureLexiconCache(name, std::nullopt, options); },
        nullptr,
        options.stop};
    return copy.use<KokoroAneLexicon>([&] { return KokoroAneLexicon::load(file); });
}

std::string storeFrontEndDescribeCurrent() {
    return DownloadError::describe(std::current_exception());
}

constexpr auto spanishLexiconRetryPause = std::chrono::seconds(300);

} // namespace

std::shared_ptr<MandarinG2P> KokoroAneModelStore::mandarinG2PPipeline(std::stop_token stop,
                                                                      const fs::path &requestRepoDirectory) {
    fs::path repoDirectory = requestRepoDirectory;
    const auto cleanupsAtStart = cleanups_.mark();
    {
        std::lock_guard guard(lock_);
        if (mandarinG2P_)
            return mandarinG2P_;
        if (variant_ != KokoroAneVariant::mandarin)
            throw KokoroAneError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store");
        if (repoDirectory.empty() && !repoDirectory_)
            throw KokoroAneError::modelNotLoaded("Mandarin G2P (repo not initialized)");
        if (repoDirectory.empty())
            repoDirectory = *repoDirectory_;
    }
    const ModelHub::CallOptions options{stop, {}};
    const fs::path dictionaryFolder =
        KokoroAneResourceDownloader::ensureMandarinG2P(repoDirectory, {}, options);
    const fs::path singlesFile = dictionaryFolder / KokoroAneConstants::g2pPinyinSingleFile;
    const fs::path phrasesFile = dictionaryFolder / KokoroAneConstants::g2pPinyinPhrasesFile;
    // The dictionaries are not optional: a cached one that does not parse is fetched once more.
    const CachedCopy dictionaries{
        "Mandarin pinyin dictionaries",
        {singlesFile, phrasesFile},
        [&] { KokoroAneResourceDownloader::ensureMandarinG2P(repoDirectory, {}, options); },
        &logger_,
        stop};
    MandarinPinyinDict dict = dictionaries.use<MandarinPinyinDict>([&] {
        auto singles = MandarinPinyinDict::parseSingles(storeFrontEndFileBytes(singlesFile));
        auto phrases = MandarinPinyinDict::parsePhrases(storeFrontEndFileBytes(phrasesFile));
        return MandarinPinyinDict(std::move(phrases), std::move(singles));
    });

    std::optional<MandarinJiebaHmm> jiebaHmm = loadJiebaHmm(repoDirectory, stop);
    std::shared_ptr<MandarinG2pwModel> g2pw = loadG2pwIfAvailable(repoDirectory, stop);
    const bool hasJieba = jiebaHmm.has_value();
    const bool hasG2pw = g2pw != nullptr;
    const std::size_t phraseCount = dict.phrases().size();
    const std::size_t singleCount = dict.singles().size();
    // A stop may have cut a fetch short: a pipeline missing its segmenter or polyphone model is not kept.
    Cancellation::throwIfStopped(stop);
    auto pipeline = std::make_shared<MandarinG2P>(std::move(dict), std::move(jiebaHmm), std::move(g2pw));
    {
        // The lexicon current when the build ends, set under the lock setMandarinCustomLexicon takes.
        std::lock_guard guard(lock_);
        pipeline->setCustomLexicon(mandarinCustomLexicon_);
        // A cleanup() meanwhile keeps the store empty: the pipeline serves this caller only.
        if (cleanups_.isCurrent(cleanupsAtStart))
            mandarinG2P_ = pipeline;
    }
    logger_.info("Loaded Mandarin G2P (phrases=" + std::to_string(phraseCount) +
                 ", singles=" + std::to_string(singleCount) + ", jieba=" + (hasJieba ? "true" : "false") +
                 ", g2pw=" + (hasG2pw ? "on" : "off") + ")");
    return pipeline;
}

std::optional<MandarinJiebaHmm> KokoroAneModelStore::loadJiebaHmm(const fs::path &repoDirectory,
                                                                  std::stop_token stop) const {
    const auto folder = KokoroAneResourceDownloader::ensureMandarinJiebaHmm(repoDirectory, {stop, {}});
    if (!folder)
        return std::nullopt;
    const fs::path startFile = *folder / KokoroAneConstants::jiebaHmmStartFile;
    const fs::path transFile = *folder / KokoroAneConstants::jiebaHmmTransFile;
    const fs::path emitFile = *folder / KokoroAneConstants::jiebaHmmEmitFile;
    // Optional, yet a damaged cached copy is fetched once more before the segmenter is given up.
    const CachedCopy tables{
        "Mandarin jieba HMM tables",
        {startFile, transFile, emitFile},
        [&] {
            if (!KokoroAneResourceDownloader::ensureMandarinJiebaHmm(repoDirectory, {stop, {}}))
                throw KokoroAneError::downloadFailed("the jieba HMM tables could not be fetched");
        },
        &logger_,
        stop};
    try {
        return tables.use<MandarinJiebaHmm>([&] {
            MandarinJiebaHmmTables parsed(storeFrontEndFileBytes(startFile),
                                          storeFrontEndFileBytes(transFile),
                                          storeFrontEndFileBytes(emitFile));
            const std::size_t emitChars = parsed.emit.size();
            MandarinJiebaHmm hmm(std::move(parsed));
            logger_.info("Loaded jieba HMM tables (emit chars=" + std::to_string(emitChars) + ")");
            return hmm;
        });
    } catch (...) {
        logger_.warning("Jieba HMM tables failed to parse (" + storeFrontEndDescribeCurrent() +
                        "); HMM segmentation disabled.");
        return std::nullopt;
    }
}

std::shared_ptr<MandarinG2pwModel> KokoroAneModelStore::loadG2pwIfAvailable(const fs::path &repoDirectory,
                                                                            std::stop_token stop) const {
    const auto folder = KokoroAneResourceDownloader::ensureMandarinG2pw(repoDirectory, {stop, {}});
    if (!folder)
        return nullptr;
    const fs::path vocabFile = *folder / KokoroAneConstants::g2pwVocabFile;
    const fs::path charsFile = *folder / KokoroAneConstants::g2pwPolyphonicCharsFile;
    // Optional, yet a damaged cached vocabulary, character list or compiled model is fetched once more
    // before the polyphone model is given up.
    const CachedCopy files{
        "Mandarin g2pW files",
        {vocabFile, charsFile},
        [&] {
            if (!KokoroAneResourceDownloader::ensureMandarinG2pw(repoDirectory, {stop, {}}))
                throw KokoroAneError::downloadFailed("the g2pW files could not be fetched");
        },
        &logger_,
        stop};
    try {
        auto [tokenizer, catalog] =
            files.use<std::pair<MandarinBertTokenizer, MandarinPolyphoneCatalog>>([&] {
                auto vocabulary = MandarinBertTokenizer::load(vocabFile);
                return std::pair{std::move(vocabulary),
                                 MandarinPolyphoneCatalog(readUtf8FileContents(charsFile))};
            });
        // The compiled model is one of the repository's models: set aside, the repository is incomplete
        // and its download brings that model alone.
        const fs::path bundle = *folder / KokoroAneConstants::g2pwModelBundle;
        const CachedCopy compiled{
            "Mandarin g2pW model",
            {bundle},
            [&] {
                KokoroAneResourceDownloader::ensureModels(variant_, directory_, {}, {stop, {}});
            },
            &logger_,
            stop};
        auto model = compiled.use<std::shared_ptr<platform::coreml::MLModel>>([&] {
            platform::coreml::MLModelConfiguration configuration;
            configuration.computeUnits = platform::coreml::MLComputeUnits::cpuAndNeuralEngine;
            return platform::coreml::MLModel::load(bundle, configuration);
        });
        return std::make_shared<MandarinG2pwModel>(std::move(model), std::move(tokenizer), std::move(catalog),
                                                   512);
    } catch (...) {
        logger_.info("g2pW load failed (" + storeFrontEndDescribeCurrent() +
                     ") \u2014 Mandarin G2P will run dict-only");
        return nullptr;
    }
}

void KokoroAneModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    std::lock_guard guard(lock_);
    mandarinCustomLexicon_ = std::move(lexicon);
    if (mandarinG2P_)
        mandarinG2P_->setCustomLexicon(mandarinCustomLexicon_);
}

std::shared_ptr<JapaneseG2P> KokoroAneModelStore::japaneseG2PPipeline(std::stop_token stop) {
    std::optional<fs::path> repoDirectory;
    const auto cleanupsAtStart = cleanups_.mark();
    {
        std::lock_guard guard(lock_);
        if (japaneseG2P_)
            return japaneseG2P_;
        if (variant_ != KokoroAneVariant::japanese)
            throw KokoroAneError::inputProcessingFailed("Japanese G2P requested on a non-japanese store");
        repoDirectory = repoDirectory_;
    }
    if (!repoDirectory)
        repoDirectory =
            KokoroAneResourceDownloader::repositoryDirectory(KokoroAneVariant::japanese, directory_);
    const fs::path assets = KokoroAneResourceDownloader::ensureJapaneseG2P(*repoDirectory, {stop, {}});
    auto pipeline = std::make_shared<JapaneseG2P>(assets);
    {
        std::lock_guard guard(lock_);
        if (cleanups_.isCurrent(cleanupsAtStart))
            japaneseG2P_ = pipeline;
    }
    logger_.info("Loaded Japanese G2P (MeCab + Cutlet)");
    return pipeline;
}

FrenchG2P::Fallback
KokoroAneModelStore::frenchFallback(MultilingualG2PModel &model) {
    return [&model](const std::string &word, std::stop_token stop) -> std::optional<std::string> {
        // The calling request's stop: a stopped request does not wait out the model's transfer.
        const auto fetch = [stop] {
            KokoroAneResourceDownloader::ensureMultilingualG2PAssets(std::nullopt, {}, {stop, {}});
        };
        fetch();
        try {
            model.ensureModelsAvailable(fetch, stop);
        } catch (...) {
            // With "CI" set the word is left to the rules instead (phonemize says so); a copy that
            // could not be mended has been reported by the recovery.
            if (!G2PEnvironment::runsInContinuousIntegration())
                throw;
        }
        const auto symbols = model.phonemize(word, MultilingualG2PLanguage::french);
        if (!symbols)
            return std::nullopt;
        std::string joined;
        for (const std::string &symbol : *symbols)
            joined += symbol;
        return joined;
    };
}

std::shared_ptr<FrenchG2P> KokoroAneModelStore::frenchG2PPipeline(std::stop_token stop) {
    const auto cleanupsAtStart = cleanups_.mark();
    {
        std::lock_guard guard(lock_);
        if (frenchG2P_)
            return frenchG2P_;
        if (variant_ != KokoroAneVariant::french)
            throw KokoroAneError::inputProcessingFailed("French G2P requested on a non-french store");
    }
    KokoroAneLexicon lexicon =
        storeFrontEndLexicon(std::string(KokoroAneConstants::frenchLexiconCacheFile), {stop, {}});
    const std::size_t entries = lexicon.lower.size();
    auto pipeline =
        std::make_shared<FrenchG2P>(std::move(lexicon), frenchFallback(MultilingualG2PModel::shared()));
    {
        std::lock_guard guard(lock_);
        if (cleanups_.isCurrent(cleanupsAtStart))
            frenchG2P_ = pipeline;
    }
    logger_.info("Loaded French G2P (" + std::to_string(entries) + " lexicon entries)");
    return pipeline;
}

std::shared_ptr<const KokoroAneLexicon> KokoroAneModelStore::spanishLexicon(std::stop_token stop) {
    const auto cleanupsAtStart = cleanups_.mark();
    {
        std::lock_guard guard(lock_);
        if (spanishLexiconCache_)
            return spanishLexiconCache_;
        if (spanishLexiconRetryAfter_ && clock_.now() < *spanishLexiconRetryAfter_)
            return std::shared_ptr<const KokoroAneLexicon>(std::shared_ptr<void>(),
                                                           &KokoroAneLexicon::empty());
    }
    try {
        auto lexicon = std::make_shared<const KokoroAneLexicon>(
            storeFrontEndLexicon(std::string(KokoroAneConstants::spanishLexiconCacheFile), {stop, {}}));
        {
            std::lock_guard guard(lock_);
            if (cleanups_.isCurrent(cleanupsAtStart))
                spanishLexiconCache_ = lexicon;
        }
        logger_.info("Loaded Spanish lexicon (" + std::to_string(lexicon->lower.size()) + " exceptions)");
        return lexicon;
    } catch (...) {
        // A stopped call is no missing lexicon: nothing to warn about, and no pause before the next try.
        Cancellation::rethrowIfCancellation(std::current_exception(), stop);
        logger_.warning("Spanish lexicon unavailable (" + storeFrontEndDescribeCurrent() +
                        "); using spelling rules only");
        std::lock_guard guard(lock_);
        if (cleanups_.isCurrent(cleanupsAtStart))
            spanishLexiconRetryAfter_ = clock_.now() + spanishLexiconRetryPause;
    }
    return std::shared_ptr<const KokoroAneLexicon>(std::shared_ptr<void>(), &KokoroAneLexicon::empty());
}

} // namespace DuzezorEduzu
