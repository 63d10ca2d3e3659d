#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualModelKit.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualPipelineFixture.h"

#include "DuzezorEduzu/Shared/Download/Cancellation.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using DuzezorEduzu::AppLogger;
using DuzezorEduzu::ModelHub;
using Manager = DuzezorEduzu::StreamingNemotronMultilingualAsrManager;
using Access = DuzezorEduzu::StreamingNemotronMultilingualAsrManagerTestAccess;
using test_support::LocalHub;

const std::string variantRepo = "VoxtaneInference/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML";
const char *const variantCategory = "NemotronMultilingualStreaming";
const platform::sys::SystemLogType variantWarning = AppLogger::systemLogType(AppLogger::Level::warning);

std::string variantText(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void variantWrite(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::trunc) << text; }

// The published tokenizer plus "<blank>" at the given ids.
std::string variantTokenizer(const std::vector<int> &blanks) {
    test_support::TempFolder scratch{"multilingual-tokenizer"};
    std::map<int, std::string> extra;
    for (const int id : blanks)
        extra[id] = "<blank>";
    scriptkit::writeTokenizer(scratch.path(), extra);
    return variantText(scratch.path() / "tokenizer.json");
}

const scriptkit::Script variantToneScript{{12, scriptkit::Code{{scriptkit::kTagEn, 10}}}, {16, scriptkit::Code{{12}}}};

class MultilingualDownloadTest : public testing::Test {
protected:
    test_support::TempFolder folder{"multilingual-download"};
    LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    test_support::ScopedEnv dataHome{"XDG_DATA_HOME", (folder.path() / "data").string()};
    fs::path models = folder.path() / "models";
    fs::path variant = models / "nemotron-multilingual" / "latin" / "1120ms";

    ~MultilingualDownloadTest() override { hub.releaseHeld(); }

    fs::path published(const std::string &variantPath = "latin/1120ms") const {
        return hub.root() / variantRepo / variantPath;
    }
    // The variant on the hub: tone-coded encoder and decoder_joint, a tokenizer with the blank in its place,
    // and a model package that no download may touch.
    void publish() {
        pipelinefixture::writeFolder(published(), {{.toneCoded = true}, variantToneScript, {"decoder_joint"}});
        variantWrite(published() / "tokenizer.json", variantTokenizer({scriptkit::kBlank}));
        multilingualkit::writeDecoder(published(), multilingualkit::Form::package);
    }
    // What a finished download leaves, without asking the hub.
    void cache(const fs::path &at) const {
        fs::create_directories(at);
        fs::copy(published(), at, fs::copy_options::recursive);
        fs::remove_all(at / "decoder.mlpackage");
    }
    std::vector<std::string> requestedPaths() const {
        std::vector<std::string> paths;
        for (const auto &request : hub.requests())
            paths.push_back(request.path);
        return paths;
    }
    std::vector<std::string> resolvedFiles() const {
        const std::string prefix = LocalHub::resolvePath(variantRepo, "main", "latin/1120ms/");
        std::vector<std::string> files;
        for (const auto &path : requestedPaths())
            if (path.starts_with(prefix))
                files.push_back(path.substr(prefix.size()));
        return files;
    }
};

TEST(MultilingualLanguageDirectoryTest, FamiliesByPrefix) {
    const std::pair<std::string, std::string> cases[] = {
        {"EN", "latin"},       {"en-GB", "latin"},        {"Deutsch", "latin"}, {"english", "latin"},
        {"pt_BR", "latin"},    {"it", "latin"},           {"Es", "latin"},      {"fr-CA", "latin"},
        {"ja", "multilingual"}, {"zh-Hans", "multilingual"}, {"auto", "multilingual"}, {"", "multilingual"},
        {"e", "multilingual"}, {" en", "multilingual"},
    };
    for (const auto &[code, family] : cases)
        EXPECT_EQ(Manager::languageDirectory(code), family) << code;
}

TEST(MultilingualTokenizerCheckTest, OnlyAStrayBlankCounts) {
    test_support::TempFolder scratch{"multilingual-blank-check"};
    const fs::path tokenizer = scratch.path() / "tokenizer.json", metadata = scratch.path() / "metadata.json";
    scriptkit::writeMetadata(scratch.path()); // blank_idx 13087
    const struct {
        std::string name;
        std::string text;
        bool corrupt;
    } cases[] = {
        {"blank in its place", R"({"13087": "<blank>", "5": "a"})", false},
        {"blank twice", R"({"13087": "<blank>", "5": "<blank>"})", true},
        {"blank elsewhere only", R"({"4": "<blank>"})", true},
        {"signed and padded keys", R"({"+13087": "<blank>", "013087": "<blank>"})", false},
        {"negative key", R"({"-1": "<blank>"})", true},
        {"keys that are not ids", R"({"x": "<blank>", " 5": "<blank>", "5 ": "<blank>", "": "<blank>"})", false},
        {"no blank at all", R"({"5": "a"})", false},
        {"an array", R"(["<blank>", "<blank>"])", false},
        {"a value that is not text", R"({"5": "<blank>", "6": 7})", false},
        {"not JSON", "{\"5\": \"<blank>\"", false},
    };
    for (const auto &testCase : cases) {
        variantWrite(tokenizer, testCase.text);
        EXPECT_EQ(Manager::tokenizerHasCorruptBlankEntry(tokenizer, metadata), testCase.corrupt) << testCase.name;
    }
    variantWrite(tokenizer, R"({"5": "<blank>"})");
    EXPECT_FALSE(Manager::tokenizerHasCorruptBlankEntry(tokenizer, scratch.path() / "missing.json"));
    EXPECT_FALSE(Manager::tokenizerHasCorruptBlankEntry(scratch.path() / "missing.json", metadata));
}

TEST_F(MultilingualDownloadTest, AVariantIsFetchedWithoutPackagesAndThenUsedFromTheCache) {
    publish();
    {
        test_support::LogCapture log(variantCategory);
        EXPECT_EQ(Manager::downloadVariant("it-IT", 1120, models, {}, {}), variant);
        EXPECT_TRUE(log.has("Downloading multilingual variant latin/1120ms (.mlmodelc only)..."));
    }
    for (const char *name : {"encoder.mlmodelc/coremldata.bin", "encoder.mlmodelc/model.mil",
                             "decoder_joint.mlmodelc/model.mil", "metadata.json", "tokenizer.json"})
        EXPECT_TRUE(fs::exists(variant / name)) << name;
    EXPECT_FALSE(fs::exists(variant / "decoder.mlpackage"));
    for (const auto &path : requestedPaths())
        EXPECT_EQ(path.find(".mlpackage"), std::string::npos) << path;

    const auto requests = hub.requests().size();
    test_support::LogCapture log(variantCategory);
    EXPECT_EQ(Manager::downloadVariant("fr", 1120, models, {}, {}), variant);
    EXPECT_EQ(hub.requests().size(), requests);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Using cached multilingual variant at " + variant.string()});

    // Without `to`, the library's models folder.
    EXPECT_EQ(Manager::downloadVariant("EN", 1120, std::nullopt, {}, {}),
              folder.path() / "data" / "DuzezorEduzu" / "Models" / "nemotron-multilingual" / "latin" /
                  "1120ms");
}

TEST_F(MultilingualDownloadTest, CachedVariantsAreUsedWithoutAnyRequest) {
    publish();
    const struct {
        std::string code;
        std::int64_t chunkMs;
        std::string path;
    } cases[] = {{"en", 0, "latin/0ms"}, {"ja", 0, "multilingual/0ms"}, {"de", 1120, "latin/1120ms"},
                 {"zh", 560, "multilingual/560ms"}};
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.path);
        const fs::path expected = models / "nemotron-multilingual" / testCase.path;
        cache(expected);
        EXPECT_EQ(Manager::downloadVariant(testCase.code, testCase.chunkMs, models, {}, {}), expected);
    }
    EXPECT_TRUE(hub.requests().empty());
}

// metadata.json alone does not make a variant: a download cut short after it landed is resumed, and
// only what is missing is fetched.
TEST_F(MultilingualDownloadTest, AnIncompleteVariantIsFetchedAgain) {
    publish();
    const struct {
        std::string name;
        std::function<void(const fs::path &)> damage;
        bool fetched;
    } cases[] = {
        {"encoder missing", [](const fs::path &v) { fs::remove_all(v / "encoder.mlmodelc"); }, true},
        {"encoder cut short", [](const fs::path &v) { fs::remove(v / "encoder.mlmodelc" / "coremldata.bin"); }, true},
        {"tokenizer missing", [](const fs::path &v) { fs::remove(v / "tokenizer.json"); }, true},
        {"encoder as a package",
         [](const fs::path &v) {
             fs::remove_all(v / "encoder.mlmodelc");
             multilingualkit::writeEncoder(v, multilingualkit::Form::package);
         },
         false},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fs::remove_all(models);
        cache(variant);
        testCase.damage(variant);
        const auto before = hub.requests().size();
        test_support::LogCapture log(variantCategory);
        EXPECT_EQ(Manager::downloadVariant("pt", 1120, models, {}, {}), variant);
        if (!testCase.fetched) {
            EXPECT_EQ(hub.requests().size(), before);
            continue;
        }
        EXPECT_TRUE(log.has("Downloading multilingual variant latin/1120ms (.mlmodelc only)..."));
        const auto files = resolvedFiles();
        EXPECT_EQ(std::count(files.begin(), files.end(), "metadata.json"), 0);
        EXPECT_EQ(std::count(files.begin(), files.end(), "decoder_joint.mlmodelc/model.mil"), 0);
        for (const char *name : {"encoder.mlmodelc/coremldata.bin", "encoder.mlmodelc/model.mil", "tokenizer.json"})
            EXPECT_TRUE(fs::exists(variant / name)) << name;
        EXPECT_NO_THROW(Manager::preloadShared(variant));
    }
}

// The decoder side of a variant lands after the encoder: a folder cut short there is not complete either.
TEST_F(MultilingualDownloadTest, ADecoderBundleCutShortIsFetchedAgain) {
    publish();
    cache(variant);
    fs::remove(variant / "decoder_joint.mlmodelc" / "model.mil");
    EXPECT_EQ(Manager::downloadVariant("pt", 1120, models, {}, {}), variant);
    const auto files = resolvedFiles();
    EXPECT_EQ(std::count(files.begin(), files.end(), "decoder_joint.mlmodelc/model.mil"), 1);
    EXPECT_NO_THROW(Manager::preloadShared(variant));
}

TEST_F(MultilingualDownloadTest, AHubVariantWithoutATokenizerLeavesTheOldOneAndSaysSo) {
    publish();
    cache(variant);
    const std::string corrupt = variantTokenizer({scriptkit::kBlank, 5});
    variantWrite(variant / "tokenizer.json", corrupt);
    fs::remove(published() / "tokenizer.json");
    test_support::LogCapture log(variantCategory);
    EXPECT_EQ(Manager::downloadVariant("es", 1120, models, {}, {}), variant);
    EXPECT_EQ(variantText(variant / "tokenizer.json"), corrupt);
    EXPECT_FALSE(fs::exists(variant / "tokenizer.json.corrupt"));
    EXPECT_TRUE(
        log.hasAt(variantWarning, "The hub has no tokenizer.json for latin/1120ms; keeping the cached copy"));
    EXPECT_FALSE(log.has("Repaired tokenizer.json for latin/1120ms"));
}

// A stop is the caller's answer, not a failed repair to work around by keeping the cached copy.
TEST_F(MultilingualDownloadTest, AStopDuringTheTokenizerRepairIsACancellationAndKeepsTheCachedCopy) {
    publish();
    cache(variant);
    const std::string corrupt = variantTokenizer({scriptkit::kBlank, 5});
    variantWrite(variant / "tokenizer.json", corrupt);
    const std::string fetch = LocalHub::resolvePath(variantRepo, "main", "latin/1120ms/tokenizer.json");
    hub.script(fetch, {{.silent = true}});
    std::stop_source stop;
    std::exception_ptr failure;
    std::thread caller([&] {
        try {
            Manager::downloadVariant("es", 1120, models, {}, {stop.get_token(), {}});
        } catch (...) {
            failure = std::current_exception();
        }
    });
    EXPECT_TRUE(hub.waitForRequests(fetch, 1));
    stop.request_stop();
    caller.join();
    hub.releaseHeld();
    EXPECT_TRUE(DuzezorEduzu::Cancellation::isCancellation(failure)) << "the stop was swallowed";
    EXPECT_EQ(variantText(variant / "tokenizer.json"), corrupt);
}

TEST_F(MultilingualDownloadTest, AStrayBlankInACachedTokenizerIsRepaired) {
    publish();
    const std::string good = variantText(published() / "tokenizer.json");
    const struct {
        std::string name;
        std::string local;
        bool staleQuarantine;
        bool repaired;
    } cases[] = {
        {"blank in its place", variantTokenizer({scriptkit::kBlank}), false, false},
        {"blank twice", variantTokenizer({scriptkit::kBlank, 5}), false, true},
        {"stale quarantine from an earlier run", variantTokenizer({6}), true, true},
        {"an array", R"(["<blank>", "<blank>"])", false, false},
        {"a value that is not text", R"({"5": "<blank>", "6": 7})", false, false},
        {"not JSON", "{\"5\": \"<blank>\"", false, false},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fs::remove_all(models);
        cache(variant);
        variantWrite(variant / "tokenizer.json", testCase.local);
        if (testCase.staleQuarantine)
            variantWrite(variant / "tokenizer.json.corrupt", "stale");
        const auto before = resolvedFiles().size();
        test_support::LogCapture log(variantCategory);
        EXPECT_EQ(Manager::downloadVariant("es", 1120, models, {}, {}), variant);
        EXPECT_FALSE(fs::exists(variant / "tokenizer.json.corrupt"));
        if (!testCase.repaired) {
            EXPECT_EQ(variantText(variant / "tokenizer.json"), testCase.local);
            EXPECT_TRUE(log.has("Using cached multilingual variant at " + variant.string()));
            EXPECT_EQ(resolvedFiles().size(), before);
            continue;
        }
        EXPECT_EQ(variantText(variant / "tokenizer.json"), good);
        const auto files = resolvedFiles();
        EXPECT_EQ(std::set<std::string>(files.begin() + static_cast<std::ptrdiff_t>(before), files.end()),
                  std::set<std::string>{"tokenizer.json"});
        EXPECT_TRUE(log.hasAt(variantWarning, "Cached tokenizer.json at " + (variant / "tokenizer.json").string() +
                                                  " has a corrupt duplicate '<blank>' entry — re-downloading the "
                                                  "fixed file"));
        EXPECT_EQ(log.lines().back(), "Repaired tokenizer.json for latin/1120ms");
    }
}

TEST_F(MultilingualDownloadTest, WithTheHubDownTheOldTokenizerIsKept) {
    publish();
    cache(variant);
    const std::string corrupt = variantTokenizer({scriptkit::kBlank, 5});
    variantWrite(variant / "tokenizer.json", corrupt);
    ModelHub::setOfflineMode(true);
    struct Online {
        ~Online() { ModelHub::setOfflineMode(false); }
    } online;
    test_support::LogCapture log(variantCategory);
    EXPECT_EQ(Manager::downloadVariant("en", 1120, models, {}, {}), variant);
    EXPECT_EQ(variantText(variant / "tokenizer.json"), corrupt);
    EXPECT_FALSE(fs::exists(variant / "tokenizer.json.corrupt"));
    std::vector<std::string> warnings;
    for (const auto &line : log.lines())
        if (log.hasAt(variantWarning, line))
            warnings.push_back(line);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_TRUE(warnings[0].starts_with("Cached tokenizer.json at "));
    EXPECT_TRUE(warnings[1].starts_with("Could not re-download tokenizer.json ("));
    EXPECT_TRUE(warnings[1].ends_with("); keeping the cached copy"));

    // A first download has nothing to fall back on: the hub's error goes to the caller.
    EXPECT_ANY_THROW(Manager::downloadVariant("en", 560, models, {}, {}));
    EXPECT_TRUE(hub.requests().empty());
}

// The whole road: download, preload, attach, then audio in 20 ms buffers and finish.
TEST_F(MultilingualDownloadTest, DownloadPreloadAttachAndDecode) {
    publish();
    const auto shared = Manager::downloadAndPreloadShared("en-US", 1120, models, std::nullopt, {}, {});
    ASSERT_NE(shared, nullptr);
    Manager manager;
    manager.loadFromShared(*shared);
    // 1.9 s: a whole chunk with the first word, and a rest with the second that only finish decodes.
    const auto speech = streamingkit::toneSamples({{0, 200}, {12, 400}, {0, 600}, {16, 400}, {0, 300}});
    for (std::size_t start = 0; start < speech.size(); start += 320) {
        const auto end = std::min(speech.size(), start + 320);
        EXPECT_EQ(manager.process(streamingkit::mono16kBuffer({speech.begin() + static_cast<std::ptrdiff_t>(start),
                                                               speech.begin() + static_cast<std::ptrdiff_t>(end)})),
                  "");
    }
    EXPECT_EQ(manager.getPartialTranscript(), "w10");
    const auto result = manager.finishWithTokenTimings();
    EXPECT_EQ(result.text, "w10 w12");
    ASSERT_EQ(result.timings.size(), 2u);
    EXPECT_EQ(result.timings[0].token, scriptkit::piece(10));
    EXPECT_EQ(result.timings[1].token, scriptkit::piece(12));
    EXPECT_NEAR(result.timings[0].startTime, 0.16, 1e-9);
    EXPECT_NEAR(result.timings[1].startTime, 1.20, 1e-9);
    const auto stats = manager.lastDecodeStats();
    EXPECT_EQ(stats.detectedLanguage, "en");
    EXPECT_EQ(stats.tokenCount, 3); // the tag and two words
    EXPECT_EQ(stats.processedChunks, 2);
}

} // namespace
