#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneModelStore.h"

#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/G2P/MultilingualG2PModel.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/French/FrenchG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "KokoroAneTestHub.h"
#include "tests/support/MandarinAssetBytes.h"
#include "platform/sys/ManualClock.h"
#include "tests/support/G2PModelFixture.h"
#include "tests/support/KokoroV3HubFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MandarinG2pwModelFixture.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
namespace bytes = MandarinAssetBytes;
using test_support::KokoroHubFixture;

bool endsWith(const std::string &text, const std::string &suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class KokoroAneStoreFrontEndsTest : public testing::Test {
protected:
    kokoro_test::KokoroTestHub env;
    test_support::LogCapture log{"KokoroAneModelStore"};
    fs::path zhRepo = env.models / "kokoro-82m-coreml" / "ANE-zh";

    KokoroAneModelStore store(KokoroAneVariant variant) {
        return KokoroAneModelStore(env.models, KokoroAneComputeUnits::aneTailGpu(), variant,
                                   KokoroAneVersion::legacy);
    }

    // A cached Mandarin repository: the stages, the vocabulary and the default voice, a dictionary of
    // one phrase and two characters, readable jieba tables and a loadable g2pW model.
    void fillMandarinCache() {
        KokoroHubFixture::writeStageBundles(zhRepo);
        writeFileReplacing(zhRepo / "vocab.json", KokoroHubFixture::vocabJson());
        fs::create_directories(zhRepo / "voices");
        writeFileReplacing(zhRepo / "voices" / "zf_001.bin", test_support::KokoroV3HubFixture::voiceFile(2));
        const fs::path g2p = zhRepo / "g2p";
        fs::create_directories(g2p);
        bytes::Bytes singles;
        bytes::appendSingle(singles, U'\u4f60', {"n\u01d0"});
        bytes::appendSingle(singles, U'\u597d', {"h\u01ceo"});
        bytes::writeBytes(g2p / "pinyin_single.bin", singles);
        bytes::Bytes phrases;
        bytes::appendPhrase(phrases, "\u4f60\u597d", {"n\u01d0", "h\u01ceo"});
        bytes::writeBytes(g2p / "pinyin_phrases.bin", phrases);
        bytes::writeBytes(g2p / "jieba_hmm_start.bin", bytes::floats({-1, -9, -9, -1}));
        bytes::writeBytes(g2p / "jieba_hmm_trans.bin", bytes::floats(std::vector<float>(16, -1)));
        bytes::Bytes emit;
        bytes::appendEmission(emit, U'\u4f60', -1, -9, -9, -1);
        bytes::writeBytes(g2p / "jieba_hmm_emit.bin", emit);
        const fs::path g2pw = zhRepo / "g2pw";
        fs::create_directories(g2pw);
        writeFileReplacing(g2pw / "vocab.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\n\u4f60\n");
        writeFileReplacing(g2pw / "POLYPHONIC_CHARS.txt", "\u884c\t\u3112\u3127\u3125\u02ca\n");
        test_support::mandarin::writeG2pwModel(g2pw, {}, 1);
    }
    std::shared_ptr<KokoroAneModelStore> loadedMandarinStore() {
        fillMandarinCache();
        auto mandarin =
            std::make_shared<KokoroAneModelStore>(env.models, KokoroAneComputeUnits::aneTailGpu(),
                                                  KokoroAneVariant::mandarin, KokoroAneVersion::legacy);
        mandarin->loadIfNeeded({});
        return mandarin;
    }
    std::vector<std::string> mandarinSummaries() const { return log.startingWith("Loaded Mandarin G2P ("); }
};

TEST_F(KokoroAneStoreFrontEndsTest, EachPipelineBelongsToItsVariantAndMandarinNeedsALoadedStore) {
    struct Case {
        KokoroAneVariant variant;
        std::function<void(KokoroAneModelStore &)> request;
        KokoroAneError::Case errorCase;
        std::string detail;
    };
    const Case cases[] = {
        {KokoroAneVariant::english, [](auto &s) { s.mandarinG2PPipeline({}); },
         KokoroAneError::Case::inputProcessingFailed, "Mandarin G2P requested on a non-mandarin store"},
        {KokoroAneVariant::mandarin, [](auto &s) { s.mandarinG2PPipeline({}); },
         KokoroAneError::Case::modelNotLoaded, "Mandarin G2P (repo not initialized)"},
        {KokoroAneVariant::french, [](auto &s) { s.japaneseG2PPipeline({}); },
         KokoroAneError::Case::inputProcessingFailed, "Japanese G2P requested on a non-japanese store"},
        {KokoroAneVariant::spanish, [](auto &s) { s.frenchG2PPipeline({}); },
         KokoroAneError::Case::inputProcessingFailed, "French G2P requested on a non-french store"},
    };
    for (const auto &c : cases) {
        auto s = store(c.variant);
        const auto error = kokoro_test::kokoroErrorOf([&] { c.request(s); });
        EXPECT_EQ(error.errorCase(), c.errorCase) << c.detail;
        EXPECT_EQ(error.text(), c.detail);
    }
    EXPECT_EQ(env.requestCount(), 0u);
}

TEST_F(KokoroAneStoreFrontEndsTest, AFullMandarinPipelineIsBuiltOnceAndKept) {
    auto mandarin = loadedMandarinStore();
    const auto pipeline = mandarin->mandarinG2PPipeline({});
    EXPECT_TRUE(log.has("Loaded jieba HMM tables (emit chars=1)"));
    EXPECT_EQ(mandarinSummaries(),
              std::vector<std::string>{"Loaded Mandarin G2P (phrases=1, singles=2, jieba=true, g2pw=on)"});
    EXPECT_TRUE(pipeline->jiebaHmm().has_value());
    EXPECT_NE(pipeline->g2pw(), nullptr);
    EXPECT_EQ(pipeline->g2pw()->maxLength(), 512);
    EXPECT_FALSE(pipeline->phonemize("\u4f60\u597d").empty());

    // The second request reads no file: with the assets gone it still answers with the kept one.
    fs::remove_all(zhRepo / "g2p");
    fs::remove_all(zhRepo / "g2pw");
    EXPECT_EQ(mandarin->mandarinG2PPipeline({}), pipeline);
    EXPECT_EQ(mandarinSummaries().size(), 1u);
    EXPECT_EQ(env.requestCount(), 0u);

    mandarin->cleanup();
    EXPECT_EQ(kokoro_test::kokoroErrorOf([&] { mandarin->mandarinG2PPipeline({}); }).text(),
              "Mandarin G2P (repo not initialized)");
}

TEST_F(KokoroAneStoreFrontEndsTest, OptionalMandarinPartsThatFailLeaveThePipelineWithoutThem) {
    struct Case {
        std::string name;
        std::function<void(const fs::path &repo)> damage;
        std::string summary;
        std::string expectedLine;
        platform::sys::SystemLogType level;
    };
    const Case cases[] = {
        // Refused by its reader when cached and when fetched again: the downloader gives the segmenter up.
        {"truncated emission table",
         [&](const fs::path &repo) {
             bytes::Bytes emit;
             bytes::appendEmission(emit, U'\u4f60', -1, -9, -9, -1);
             emit.resize(emit.size() - 3);
             bytes::writeBytes(repo / "g2p" / "jieba_hmm_emit.bin", emit);
             env.hub.addFile(KokoroHubFixture::repo, "ANE-zh/assets/jieba_hmm_emit.bin",
                             std::string(emit.begin(), emit.end()));
         },
         "Loaded Mandarin G2P (phrases=1, singles=2, jieba=false, g2pw=on)", "", platform::sys::SystemLogType::error},
        // The copy fetched once more does not load either.
        {"g2pW bundle that does not load",
         [&](const fs::path &repo) {
             fs::remove_all(repo / "g2pw" / "g2pw.mlmodelc");
             fs::create_directories(repo / "g2pw" / "g2pw.mlmodelc");
             writeFileReplacing(repo / "g2pw" / "g2pw.mlmodelc" / "model.mil", "not a program");
             env.hub.addFile(KokoroHubFixture::repo, "ANE-zh/g2pw/g2pw.mlmodelc/model.mil", "not a program");
         },
         "Loaded Mandarin G2P (phrases=1, singles=2, jieba=true, g2pw=off)", "g2pW load failed (",
         platform::sys::SystemLogType::info},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        fillMandarinCache();
        c.damage(zhRepo);
        auto mandarin =
            std::make_shared<KokoroAneModelStore>(env.models, KokoroAneComputeUnits::aneTailGpu(),
                                                  KokoroAneVariant::mandarin, KokoroAneVersion::legacy);
        mandarin->loadIfNeeded({});
        const auto pipeline = mandarin->mandarinG2PPipeline({});
        EXPECT_EQ(mandarinSummaries(), std::vector<std::string>{c.summary});
        if (!c.expectedLine.empty()) {
            const auto lines = log.startingWith(c.expectedLine);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(log.hasAt(c.level, lines[0])) << lines[0];
        }
        EXPECT_FALSE(pipeline->phonemize("\u4f60\u597d").empty());
    }
}

// Each file is refused by its own reader where it is fetched, cached and on the hub alike: the downloader
// says which file and why, in full, and the part is given up.
TEST_F(KokoroAneStoreFrontEndsTest, TheMessagesOfTheOptionalPartsReadInFull) {
    fillMandarinCache();
    const bytes::Bytes shortStart = bytes::floats({-1, -9});
    const std::string noCls = "[PAD]\n[UNK]\n[SEP]\n";
    bytes::writeBytes(zhRepo / "g2p" / "jieba_hmm_start.bin", shortStart);
    writeFileReplacing(zhRepo / "g2pw" / "vocab.txt", noCls);
    env.hub.addFile(KokoroHubFixture::repo, "ANE-zh/assets/jieba_hmm_start.bin",
                    std::string(shortStart.begin(), shortStart.end()));
    env.hub.addFile(KokoroHubFixture::repo, "ANE-zh/g2pw/vocab.txt", noCls);
    auto mandarin = store(KokoroAneVariant::mandarin);
    mandarin.loadIfNeeded({});
    test_support::LogCapture downloader{"KokoroAneResourceDownloader"};
    mandarin.mandarinG2PPipeline({});
    const auto jieba = downloader.startingWith("Jieba HMM asset 'jieba_hmm_start.bin' unavailable (");
    ASSERT_EQ(jieba.size(), 1u);
    EXPECT_NE(jieba[0].find("has size 8 bytes, expected 16"), std::string::npos) << jieba[0];
    EXPECT_TRUE(endsWith(jieba[0], "); HMM segmentation disabled.")) << jieba[0];
    const auto g2pw = downloader.startingWith("g2pW asset 'vocab.txt' unavailable (");
    ASSERT_EQ(g2pw.size(), 1u);
    EXPECT_NE(g2pw[0].find("[CLS]"), std::string::npos) << g2pw[0];
    EXPECT_TRUE(endsWith(g2pw[0], ") \u2014 Mandarin G2P will run dict-only")) << g2pw[0];
}

// A dictionary that does not parse fails the pipeline and caches nothing; offline it stays as it is and
// the error names both reasons; online it is fetched once more and the pipeline is built.
TEST_F(KokoroAneStoreFrontEndsTest, AnUnreadableDictionaryFailsAndCachesNothingUntilFetchedAgain) {
    fillMandarinCache();
    const fs::path singlesFile = zhRepo / "g2p" / "pinyin_single.bin";
    const std::string good = readFileContents(singlesFile);
    env.hub.addFile(KokoroHubFixture::repo, "ANE-zh/assets/pinyin_single.bin", good);
    env.hub.addFile(KokoroHubFixture::repo, "ANE-zh/assets/pinyin_phrases.bin",
                    readFileContents(zhRepo / "g2p" / "pinyin_phrases.bin"));
    bytes::writeBytes(singlesFile, {0x60, 0x4f});
    auto mandarin = store(KokoroAneVariant::mandarin);
    mandarin.loadIfNeeded({});
    ModelHub::setOfflineMode(true);
    try {
        mandarin.mandarinG2PPipeline({});
        ADD_FAILURE() << "built offline";
    } catch (const CachedCopyError &error) {
        EXPECT_NE(std::string(error.what()).find("the hub cannot be reached (offline mode)"),
                  std::string::npos)
            << error.what();
        EXPECT_THROW(std::rethrow_exception(error.first()), MandarinPinyinDict::LoadError);
    }
    ModelHub::setOfflineMode(false);
    EXPECT_EQ(readFileContents(singlesFile).size(), 2u) << "offline, nothing is touched";
    EXPECT_TRUE(mandarinSummaries().empty());

    EXPECT_NE(mandarin.mandarinG2PPipeline({}), nullptr);
    EXPECT_EQ(env.resolveRequests("ANE-zh/assets/pinyin_single.bin"), 1u);
    EXPECT_EQ(readFileContents(singlesFile), good);
}

// A damaged cached copy of an optional asset is not given up for good: offline it is left as it is and
// the pipeline runs without the asset; online it is fetched once and the asset is used.
TEST_F(KokoroAneStoreFrontEndsTest, ADamagedOptionalAssetIsFetchedOnceAndUsed) {
    struct Case {
        std::string name;
        // The asset's local folder and remote folder, its files, and the one that is damaged.
        std::string folder;
        std::string remoteFolder;
        std::vector<std::string> files;
        std::string damagedFile;
        std::string damaged;
        std::string summaryWithout;
        bool (*working)(const MandarinG2P &);
        // A compiled model: its files, whatever they are, make the asset.
        std::string bundle = {};
    };
    const Case cases[] = {
        {"jieba emission table",
         "g2p",
         "ANE-zh/assets",
         {"jieba_hmm_start.bin", "jieba_hmm_trans.bin", "jieba_hmm_emit.bin"},
         "jieba_hmm_emit.bin",
         std::string("\x60\x4f\x00", 3),
         "Loaded Mandarin G2P (phrases=1, singles=2, jieba=false, g2pw=on)",
         [](const MandarinG2P &p) { return p.jiebaHmm().has_value(); }},
        {"g2pW vocabulary",
         "g2pw",
         "ANE-zh/g2pw",
         {"vocab.txt", "POLYPHONIC_CHARS.txt"},
         "vocab.txt",
         "[PAD]\n[UNK]\n[SEP]\n",
         "Loaded Mandarin G2P (phrases=1, singles=2, jieba=true, g2pw=off)",
         [](const MandarinG2P &p) { return p.g2pw() != nullptr; }},
        // One of the repository's models: its weights cut to a few bytes still look complete.
        {"g2pW compiled model",
         "g2pw",
         "ANE-zh/g2pw",
         {},
         "g2pw.mlmodelc/weights/weight.bin",
         std::string("\0\0\0", 3),
         "Loaded Mandarin G2P (phrases=1, singles=2, jieba=true, g2pw=off)",
         [](const MandarinG2P &p) { return p.g2pw() != nullptr; },
         "g2pw.mlmodelc"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fillMandarinCache();
        std::vector<std::string> files = c.files;
        if (!c.bundle.empty()) {
            fs::remove_all(env.fixture.remote(c.remoteFolder + "/" + c.bundle));
            for (const auto &entry : fs::recursive_directory_iterator(zhRepo / c.folder / c.bundle))
                if (entry.is_regular_file())
                    files.push_back(fs::relative(entry.path(), zhRepo / c.folder).generic_string());
        }
        for (const auto &name : files)
            env.hub.addFile(KokoroHubFixture::repo, c.remoteFolder + "/" + name,
                            readFileContents(zhRepo / c.folder / name));
        const fs::path file = zhRepo / c.folder / c.damagedFile;
        const std::string good = readFileContents(file);
        writeFileReplacing(file, c.damaged);

        log.clear();
        ModelHub::setOfflineMode(true);
        {
            auto mandarin = store(KokoroAneVariant::mandarin);
            mandarin.loadIfNeeded({});
            const auto pipeline = mandarin.mandarinG2PPipeline({});
            EXPECT_FALSE(c.working(*pipeline));
            EXPECT_EQ(mandarinSummaries(), std::vector<std::string>{c.summaryWithout});
        }
        ModelHub::setOfflineMode(false);
        EXPECT_EQ(readFileContents(file), c.damaged) << "offline, nothing is touched";

        auto mandarin = store(KokoroAneVariant::mandarin);
        mandarin.loadIfNeeded({});
        const auto pipeline = mandarin.mandarinG2PPipeline({});
        EXPECT_TRUE(c.working(*pipeline));
        // A file its own reader refuses is fetched alone; a compiled model's files together, each once.
        for (const auto &name : files)
            EXPECT_EQ(env.resolveRequests(c.remoteFolder + "/" + name),
                      c.bundle.empty() && name != c.damagedFile ? 0u : 1u)
                << name;
        EXPECT_EQ(readFileContents(file), good);
        EXPECT_FALSE(pipeline->phonemize("\u4f60\u597d").empty());
    }
}

TEST_F(KokoroAneStoreFrontEndsTest, TheCustomLexiconReachesTheKeptPipelineAndLaterBuilds) {
    auto mandarin = loadedMandarinStore();
    const MandarinCustomLexicon first = MandarinCustomLexicon::parse("\u4f60 ni3\n");
    mandarin->setMandarinCustomLexicon(first);
    const auto pipeline = mandarin->mandarinG2PPipeline({});
    EXPECT_EQ(pipeline->customLexicon(), first);

    const MandarinCustomLexicon second = MandarinCustomLexicon::parse("\u597d hao4\n");
    mandarin->setMandarinCustomLexicon(second);
    EXPECT_EQ(pipeline->customLexicon(), second);
    EXPECT_EQ(mandarin->mandarinCustomLexicon(), second);

    // cleanup keeps the lexicon for the pipeline built next.
    mandarin->cleanup();
    mandarin->loadIfNeeded({});
    EXPECT_EQ(mandarin->mandarinG2PPipeline({})->customLexicon(), second);
}

TEST_F(KokoroAneStoreFrontEndsTest, AJapaneseStoreNeverLoadedBuildsItsPipeline) {
    auto japanese = store(KokoroAneVariant::japanese);
    const auto pipeline = japanese.japaneseG2PPipeline({});
    ASSERT_NE(pipeline, nullptr);
    EXPECT_FALSE(japanese.isLoaded());
    EXPECT_TRUE(fs::exists(env.models / "kokoro-82m-coreml" / "ANE-ja" / "g2p" / "sys.dic"));
    EXPECT_TRUE(log.has("Loaded Japanese G2P (MeCab + Cutlet)"));
    const auto requests = env.requestCount();
    EXPECT_EQ(japanese.japaneseG2PPipeline({}), pipeline);
    EXPECT_EQ(env.requestCount(), requests);
}

TEST_F(KokoroAneStoreFrontEndsTest, AFailedSpanishLexiconIsTriedAgainOnlyAfterFiveMinutes) {
    platform::sys::ManualClock clock;
    KokoroAneModelStore spanish(env.models, KokoroAneComputeUnits::aneTailGpu(), KokoroAneVariant::spanish,
                                KokoroAneVersion::legacy, clock);
    const auto attempts = [&] { return env.resolveRequests("es_lexicon_cache.json"); };
    struct Step {
        std::chrono::seconds advance;
        std::size_t attempts;
    };
    // The hub has no Spanish lexicon: each attempt fails and sets a new pause.
    const Step steps[] = {{std::chrono::seconds(0), 1},   {std::chrono::seconds(10), 1},
                          {std::chrono::seconds(289), 1}, {std::chrono::seconds(2), 2},
                          {std::chrono::seconds(299), 2}, {std::chrono::seconds(1), 3}};
    for (const auto &step : steps) {
        clock.advance(step.advance);
        EXPECT_TRUE(spanish.spanishLexicon({})->lower.empty());
        EXPECT_EQ(attempts(), step.attempts) << "after " << step.advance.count() << " s";
    }
    EXPECT_EQ(log.startingWith("Spanish lexicon unavailable (").size(), 3u);

    env.hub.addFile(KokoroHubFixture::repo, "es_lexicon_cache.json",
                    R"({"lower":{"hola":["ˈo","l","a"]},"caseSensitive":{}})");
    clock.advance(std::chrono::seconds(301));
    const auto lexicon = spanish.spanishLexicon({});
    EXPECT_EQ(lexicon->lower.size(), 1u);
    EXPECT_TRUE(log.has("Loaded Spanish lexicon (1 exceptions)"));
    EXPECT_EQ(spanish.spanishLexicon({}), lexicon);
    EXPECT_EQ(attempts(), 4u);
    const auto line = log.startingWith("Spanish lexicon unavailable (")[0];
    EXPECT_TRUE(endsWith(line, "); using spelling rules only")) << line;
}

class KokoroAneFrenchFrontEndTest : public KokoroAneStoreFrontEndsTest {
protected:
    test_support::ScopedEnv noCI{"CI", nullptr};
    fs::path sharedFolder = env.defaultModels() / "kokoro";

    // A byte-level model on the hub that answers every word with these output bytes; the copy in the
    // cache is removed, so only the fallback's asset check can bring it back.
    void serveMultilingualAnswer(const std::string &answer) {
        constexpr int vocabularySize = 256 + MultilingualG2PModel::byteOffset;
        std::map<int, int> next;
        for (std::size_t t = 0; t < answer.size(); ++t)
            next[static_cast<int>(t)] =
                static_cast<unsigned char>(answer[t]) + MultilingualG2PModel::byteOffset;
        const fs::path hubRoot = env.fixture.remote("");
        for (const char *bundle : {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}) {
            fs::remove_all(hubRoot / bundle);
            fs::remove_all(sharedFolder / bundle);
        }
        test_support::g2pmodels::writeMultilingualEncoder(hubRoot);
        test_support::g2pmodels::writeMultilingualScriptedDecoder(
            hubRoot,
            test_support::g2pmodels::oneHotRows(vocabularySize, next, MultilingualG2PModel::eosTokenId));
    }
};

TEST_F(KokoroAneFrenchFrontEndTest, ThePipelineTakesTheSharedLexicon) {
    env.hub.addFile(KokoroHubFixture::repo, "fr_lexicon_cache.json",
                    R"({"lower":{"oui":["w","i"]},"caseSensitive":{}})");
    auto french = store(KokoroAneVariant::french);
    const auto pipeline = french.frenchG2PPipeline({});
    EXPECT_TRUE(log.has("Loaded French G2P (1 lexicon entries)"));
    EXPECT_TRUE(fs::exists(sharedFolder / "fr_lexicon_cache.json"));
    EXPECT_EQ(french.frenchG2PPipeline({}), pipeline);
    EXPECT_EQ(env.resolveRequests("fr_lexicon_cache.json"), 1u);
}

TEST_F(KokoroAneFrenchFrontEndTest, AnUnusableLexiconFailsThePipelineAndIsAskedForAgain) {
    env.hub.addFile(KokoroHubFixture::repo, "fr_lexicon_cache.json", R"({"lower":{"oui":"wi"}})");
    auto french = store(KokoroAneVariant::french);
    EXPECT_EQ(kokoro_test::kokoroErrorOf([&] { french.frenchG2PPipeline({}); }).errorCase(),
              KokoroAneError::Case::inputProcessingFailed);
    writeFileReplacing(sharedFolder / "fr_lexicon_cache.json", R"({"lower":{"oui":["w","i"]}})");
    EXPECT_NE(french.frenchG2PPipeline({}), nullptr);
}

// A lexicon still being fetched when cleanup() runs serves its own caller but is not kept: the next
// request builds afresh instead of reusing what the cleanup should have dropped.
TEST_F(KokoroAneFrenchFrontEndTest, AFrontEndBuiltAcrossACleanupIsNotKept) {
    struct Case {
        const char *name;
        KokoroAneVariant variant;
        std::string file;
        std::string builtLine;
        std::function<std::shared_ptr<const void>(KokoroAneModelStore &)> request;
    };
    const Case cases[] = {
        {"French", KokoroAneVariant::french, "fr_lexicon_cache.json", "Loaded French G2P (1 lexicon entries)",
         [](KokoroAneModelStore &s) -> std::shared_ptr<const void> { return s.frenchG2PPipeline({}); }},
        {"Spanish", KokoroAneVariant::spanish, "es_lexicon_cache.json",
         "Loaded Spanish lexicon (1 exceptions)",
         [](KokoroAneModelStore &s) -> std::shared_ptr<const void> { return s.spanishLexicon({}); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        env.hub.addFile(KokoroHubFixture::repo, c.file, R"({"lower":{"oui":["w","i"]},"caseSensitive":{}})");
        const std::string path = test_support::LocalHub::resolvePath(KokoroHubFixture::repo, "main", c.file);
        test_support::LocalHub::Fault slow;
        slow.trickleBytes = 4;
        slow.trickleDelay = std::chrono::milliseconds(40);
        env.hub.script(path, {slow});
        auto kept = store(c.variant);
        std::promise<std::shared_ptr<const void>> first;
        std::thread building([&] { first.set_value(c.request(kept)); });
        ASSERT_TRUE(env.hub.waitForRequests(path, 1));
        kept.cleanup();
        const auto acrossCleanup = first.get_future().get();
        building.join();
        const std::size_t before = log.containing(c.builtLine).size();
        const auto after = c.request(kept);
        EXPECT_NE(after, acrossCleanup) << "the front end built across cleanup() was kept";
        EXPECT_EQ(log.containing(c.builtLine).size(), before + 1);
    }
}

TEST_F(KokoroAneFrenchFrontEndTest, TheFallbackFetchesTheModelJoinsItsSymbolsAndPassesNoResultOn) {
    struct Case {
        std::string answer;
        std::optional<std::string> expected;
    };
    const Case cases[] = {{"\u0281\u0259", "\u0281\u0259"}, {"", std::nullopt}};
    for (const auto &c : cases) {
        serveMultilingualAnswer(c.answer);
        MultilingualG2PModel model;
        const auto fallback = KokoroAneModelStore::frenchFallback(model);
        EXPECT_EQ(fallback("mot", {}), c.expected) << c.answer;
        EXPECT_TRUE(fs::exists(sharedFolder / "MultilingualG2PDecoder.mlmodelc"));
    }
}

// Every front-end asset the store fetches takes the caller's stop: a stop while the hub holds the
// transfer ends the call at once as CancellationError, and a stopped Spanish call is no missing lexicon
// (no warning, no five-minute pause). One row per front-end fetch of the store.
TEST_F(KokoroAneStoreFrontEndsTest, AStopEndsEveryFrontEndTransferAsCancellation) {
    struct Row {
        const char *name;
        KokoroAneVariant variant;
        std::string hubFile;
        std::function<void(KokoroAneModelStore &, std::stop_token)> call;
    };
    const Row rows[] = {
        {"Spanish lexicon", KokoroAneVariant::spanish, "es_lexicon_cache.json",
         [](KokoroAneModelStore &s, std::stop_token stop) { s.spanishLexicon(stop); }},
        {"French lexicon", KokoroAneVariant::french, "fr_lexicon_cache.json",
         [](KokoroAneModelStore &s, std::stop_token stop) { s.frenchG2PPipeline(stop); }},
        {"Japanese dictionary", KokoroAneVariant::japanese, "ANE-ja/assets/sys.dic",
         [](KokoroAneModelStore &s, std::stop_token stop) { s.japaneseG2PPipeline(stop); }},
        {"Mandarin dictionary", KokoroAneVariant::mandarin, "ANE-zh/assets/pinyin_phrases.bin",
         [this](KokoroAneModelStore &s, std::stop_token stop) { s.mandarinG2PPipeline(stop, zhRepo); }},
        // The French front end's fallback asks with the request's stop, word by word.
        {"French fallback model", KokoroAneVariant::french, "MultilingualG2PDecoder.mlmodelc/model.mil",
         [](KokoroAneModelStore &, std::stop_token stop) {
             MultilingualG2PModel model;
             KokoroAneModelStore::frenchFallback(model)("mot", stop);
         }},
    };
    env.hub.addFile(KokoroHubFixture::repo, "es_lexicon_cache.json", R"({"lower":{},"caseSensitive":{}})");
    env.hub.addFile(KokoroHubFixture::repo, "fr_lexicon_cache.json", R"({"lower":{},"caseSensitive":{}})");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = test_support::LocalHub::resolvePath(KokoroHubFixture::repo, "main", row.hubFile);
        test_support::LocalHub::Fault silent;
        silent.silent = true;
        env.hub.script(path, {silent}, true);
        auto subject = store(row.variant);
        std::stop_source stop;
        auto call = std::async(std::launch::async, [&] { row.call(subject, stop.get_token()); });
        ASSERT_TRUE(env.hub.waitForRequests(path, 1));
        stop.request_stop();
        const bool ended = call.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        env.hub.releaseHeld();
        EXPECT_TRUE(ended) << "the stopped call still waits for the held transfer";
        try {
            call.get();
            ADD_FAILURE() << "the stopped call returned";
        } catch (const CancellationError &) {
        } catch (const std::exception &error) {
            ADD_FAILURE() << "ended as: " << error.what();
        }
        env.hub.holdAgain();
    }
    EXPECT_TRUE(log.startingWith("Spanish lexicon unavailable (").empty());
}

} // namespace
} // namespace DuzezorEduzu
