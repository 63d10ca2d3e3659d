#include "DuzezorEduzu/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.h"

#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Error.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
namespace StyleDownloader = StyleTTS2ResourceDownloader;
using test_support::LocalHub;

const std::string styleHubRepo = "VoxtaneInference/StyleTTS-2-coreml";
const std::string styleHubPrefix = "iteration_3/compiled/";
const std::string kokoroHubRepo = "VoxtaneInference/kokoro-82m-coreml";

const char *const styleDefaultFiles[] = {
    "text_encoder_fp16.mlmodelc",       "bert_fp16.mlmodelc",
    "ref_encoder_fp16.mlmodelc",        "fused_diffusion_sampler_fp16.mlmodelc",
    "duration_predictor_fp16.mlmodelc", "fused_f0n_har_source.mlmodelc",
    "decoder_pre_fp16.mlmodelc",        "decoder_upsample_fp16.mlmodelc"};
const char *const g2pFiles[] = {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"};

std::string readWhole(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A compiled-model stub: enough for the cache's completeness rule.
void modelStub(const fs::path &folder) {
    fs::create_directories(folder);
    std::ofstream(folder / "coremldata.bin") << "x";
    std::ofstream(folder / "model.mil") << "program";
}

class StyleTTS2ResourceDownloaderTest : public testing::Test {
protected:
    test_support::TempFolder folder{"styledownload"};
    test_support::ScopedEnv home{"HOME", folder.path().c_str()};
    LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    fs::path root = folder.path() / "cache";
    fs::path defaultRoot = folder.path() / ".cache" / "duzezoreduzu" / "Models";
    test_support::LogCapture log{"StyleTTS2ResourceDownloader"};

    ~StyleTTS2ResourceDownloaderTest() override { hub.releaseHeld(); }

    void hubModel(const std::string &repo, const std::string &path) {
        hub.addFile(repo, path + "/coremldata.bin", "x");
        hub.addFile(repo, path + "/model.mil", "program");
    }

    static void expectDownloadFailure(const std::function<void()> &call, const std::string &prefix) {
        try {
            call();
            ADD_FAILURE() << "no error, expected " << prefix;
        } catch (const StyleTTS2Error &error) {
            EXPECT_EQ(error.errorCase(), StyleTTS2Error::Case::downloadFailed);
            EXPECT_EQ(std::string(error.what()).rfind(prefix, 0), 0u) << error.what();
        }
    }
};

TEST_F(StyleTTS2ResourceDownloaderTest, CachedDefaultModelsAreReturnedWithoutARequest) {
    for (const auto &cacheRoot : {std::optional<fs::path>(root), std::optional<fs::path>()}) {
        const fs::path expected = (cacheRoot ? *cacheRoot : defaultRoot) / "styletts2";
        for (const char *file : styleDefaultFiles)
            modelStub(expected / file);
        log.clear();
        EXPECT_EQ(StyleDownloader::ensureDefaultModels(cacheRoot, {}, {}), expected);
        EXPECT_TRUE(log.has("StyleTTS2 default models found in cache at " + expected.string()));
    }
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(StyleTTS2ResourceDownloaderTest, MissingDefaultModelsAreDownloadedWithoutVariant) {
    for (const char *file : styleDefaultFiles)
        hubModel(styleHubRepo, styleHubPrefix + file);
    hubModel(styleHubRepo, styleHubPrefix + "bert_fp16_t64.mlmodelc");
    modelStub(root / "styletts2" / "bert_fp16.mlmodelc");
    int progressCalls = 0;
    EXPECT_EQ(
        StyleDownloader::ensureDefaultModels(root, [&](const DownloadProgress &) { ++progressCalls; }, {}),
        root / "styletts2");
    EXPECT_TRUE(log.has("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026"));
    for (const char *file : styleDefaultFiles)
        EXPECT_TRUE(fs::exists(root / "styletts2" / file / "coremldata.bin")) << file;
    EXPECT_FALSE(fs::exists(root / "styletts2" / "bert_fp16_t64.mlmodelc"));
    EXPECT_GT(progressCalls, 0);
}

TEST_F(StyleTTS2ResourceDownloaderTest, HubErrorsBecomeDownloadFailures) {
    hub.script(LocalHub::treePath(kokoroHubRepo, "main"), {LocalHub::Fault{.status = 404}}, true);
    hub.script(LocalHub::treePath(styleHubRepo, "main", "iteration_3/compiled"),
               {LocalHub::Fault{.status = 404}}, true);
    expectDownloadFailure([&] { StyleDownloader::ensureDefaultModels(root, {}, {}); },
                          "StyleTTS2 download failed: ");
    expectDownloadFailure([&] { StyleDownloader::ensureBucket(128, root / "styletts2", {}); },
                          "StyleTTS2 download failed: bucket T=128 \u2014 ");
    expectDownloadFailure([&] { StyleDownloader::ensureG2PAssets(root, {}, {}); },
                          "StyleTTS2 download failed: kokoro G2P assets: ");
}

TEST_F(StyleTTS2ResourceDownloaderTest, OneMissingG2PFileFetchesTheG2POnlySet) {
    for (const char *file : g2pFiles)
        if (std::string(file).ends_with(".json"))
            hub.addFile(kokoroHubRepo, file, "{}");
        else
            hubModel(kokoroHubRepo, file);
    modelStub(root / "kokoro" / "G2PEncoder.mlmodelc");
    modelStub(root / "kokoro" / "G2PDecoder.mlmodelc");

    StyleDownloader::ensureG2PAssets(root, {}, {});
    EXPECT_TRUE(log.has("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace\u2026"));
    EXPECT_EQ(readWhole(root / "kokoro" / "g2p_vocab.json"), "{}");
    EXPECT_EQ(hub.requestsFor(LocalHub::resolvePath(kokoroHubRepo, "main", "g2p_vocab.json")).size(), 1u);

    // All three present: neither a request nor a line.
    const auto requests = hub.requests().size();
    log.clear();
    StyleDownloader::ensureG2PAssets(root, {}, {});
    EXPECT_EQ(hub.requests().size(), requests);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(StyleTTS2ResourceDownloaderTest, BucketsOutsideTheTableFailBeforeAnyLookup) {
    for (int t : {0, 57, 100, 512}) {
        try {
            StyleDownloader::ensureBucket(t, root / "styletts2", {});
            ADD_FAILURE() << t;
        } catch (const StyleTTS2Error &error) {
            EXPECT_EQ(error.errorCase(), StyleTTS2Error::Case::noBucketAvailable);
            EXPECT_EQ(std::string(error.what()), "No StyleTTS2 token-axis bucket fits " + std::to_string(t) +
                                                     " tokens (max bucket = 256).");
        }
    }
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(StyleTTS2ResourceDownloaderTest, ABucketIsCompletedIntoTheFolderItWasGiven) {
    hubModel(styleHubRepo, styleHubPrefix + "bert_fp16_t64.mlmodelc");
    hubModel(styleHubRepo, styleHubPrefix + "fused_diffusion_sampler_fp16_t64.mlmodelc");
    // The folder as given, with or without a trailing separator: the download root is its parent.
    for (const fs::path &given : {root / "styletts2", fs::path((root / "styletts2").string() + "/")}) {
        fs::remove_all(root);
        modelStub(root / "styletts2" / "bert_fp16_t64.mlmodelc");
        log.clear();
        StyleDownloader::ensureBucket(64, given, {});
        EXPECT_TRUE(log.has("Fetching StyleTTS2 bucket T=64 (1 bundles)")) << given;
        EXPECT_TRUE(
            fs::exists(root / "styletts2" / "fused_diffusion_sampler_fp16_t64.mlmodelc" / "coremldata.bin"))
            << given;
        EXPECT_FALSE(fs::exists(root / "styletts2" / "styletts2")) << given;
    }
    // Complete: nothing more.
    const auto requests = hub.requests().size();
    log.clear();
    StyleDownloader::ensureBucket(64, root / "styletts2", {});
    EXPECT_EQ(hub.requests().size(), requests);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(StyleTTS2ResourceDownloaderTest, TheLexiconAlwaysLandsInTheDefaultRoot) {
    const std::string lexicon = R"({"lower":{"hi":["h","i"]},"caseSensitive":{}})";
    hub.addFile(kokoroHubRepo, "us_lexicon_cache.json", lexicon);
    // A lexicon in another root does not count.
    fs::create_directories(root / "kokoro");
    std::ofstream(root / "kokoro" / "us_lexicon_cache.json") << "elsewhere";

    const fs::path expected = defaultRoot / "kokoro" / "us_lexicon_cache.json";
    EXPECT_EQ(StyleDownloader::ensureLexiconCache({}), expected);
    EXPECT_EQ(readWhole(expected), lexicon);
    EXPECT_EQ(hub.requestsFor(LocalHub::resolvePath(kokoroHubRepo, "main", "us_lexicon_cache.json")).size(),
              1u);

    EXPECT_EQ(StyleDownloader::ensureLexiconCache({}), expected);
    EXPECT_EQ(hub.requests().size(), 1u);
}

TEST_F(StyleTTS2ResourceDownloaderTest, TheLexiconAddressFollowsTheRegistry) {
    const std::string mirrored = R"({"lower":{"mirror":["m"]},"caseSensitive":{}})";
    hub.addFile("Mirror/kokoro", "us_lexicon_cache.json", mirrored);
    ModelRegistry::setRepoOverrides({{kokoroHubRepo, "Mirror/kokoro"}});
    const auto restore = [] { ModelRegistry::setRepoOverrides({}); };
    try {
        EXPECT_EQ(readWhole(StyleDownloader::ensureLexiconCache({})), mirrored);
    } catch (...) {
        restore();
        throw;
    }
    restore();
    EXPECT_EQ(hub.requestsFor(LocalHub::resolvePath("Mirror/kokoro", "main", "us_lexicon_cache.json")).size(),
              1u);
}

TEST_F(StyleTTS2ResourceDownloaderTest, LexiconFailuresNameTheFile) {
    expectDownloadFailure(
        [] { StyleDownloader::ensureLexiconCache({}); },
        "StyleTTS2 download failed: us_lexicon_cache.json: Unexpected response (status 404)");
    EXPECT_FALSE(fs::exists(defaultRoot / "kokoro" / "us_lexicon_cache.json"));
    // A document the lexicon's reader refuses is not stored: from then on it would be trusted.
    for (const std::string body : {R"({"lower":{},"caseSensitive":{}})", R"({"error":"Entry not found"})"}) {
        hub.addFile(kokoroHubRepo, "us_lexicon_cache.json", body);
        expectDownloadFailure([] { StyleDownloader::ensureLexiconCache({}); },
                              "StyleTTS2 download failed: us_lexicon_cache.json: The body received for "
                              "us_lexicon_cache.json from ");
        EXPECT_FALSE(fs::exists(defaultRoot / "kokoro" / "us_lexicon_cache.json")) << body;
    }
    test_support::ScopedEnv badBase("REGISTRY_URL", "http://bad host");
    expectDownloadFailure([] { StyleDownloader::ensureLexiconCache({}); },
                          "StyleTTS2 download failed: us_lexicon_cache.json: Invalid URL construction: ");
}

} // namespace
} // namespace DuzezorEduzu
