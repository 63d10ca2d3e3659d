// The generic loader over test families published on a local hub.
#include "DuzezorEduzu/ASR/Parakeet/ParakeetLanguageModels.h"

#include "AsrModelsTestSupport.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"

#include "DuzezorEduzu/Shared/Download/CachedCopy.h"

#include <functional>
#include <gtest/gtest.h>
#include <stop_token>

namespace parakeet_language_models_test {

namespace fs = std::filesystem;
using namespace DuzezorEduzu;
using asr_models_test::TempDir;
using asr_models_test::writeText;

const std::string hubRepo = "VoxtaneInference/parakeet-dador-coreml";

// Two encoders, a joint network and its own vocabulary file name.
struct TwoEncoderFamily {
    static constexpr int blankId = 8192;
    static constexpr Repo repo = Repo::parakeetDador;
    static constexpr std::string_view displayName = "Two-encoder family";
    static constexpr std::string_view loggerCategory = "TwoEncoderFamily";
    static constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
    static constexpr std::string_view encoderFile = "Encoder.mlmodelc";
    static constexpr std::string_view decoderFile = "Decoder.mlmodelc";
    static constexpr std::string_view vocabularyFile = "family_vocab.json";
    static constexpr std::optional<std::string_view> jointFile = "JointDecisionv3.mlmodelc";
    static constexpr bool supportsInt8Encoder = true;
    static constexpr std::optional<std::string_view> fp32EncoderFile = "EncoderFp32.mlmodelc";
};

// Offers the choice but ships the int8 encoder only.
struct Int8OnlyFamily : TwoEncoderFamily {
    static constexpr std::string_view displayName = "Int8-only family";
    static constexpr std::string_view loggerCategory = "Int8OnlyFamily";
    static constexpr std::optional<std::string_view> fp32EncoderFile = std::nullopt;
};

// One encoder (the full-precision file is not its business) and no joint network.
struct SingleEncoderFamily : TwoEncoderFamily {
    static constexpr std::string_view displayName = "Single-encoder family";
    static constexpr std::string_view loggerCategory = "SingleEncoderFamily";
    static constexpr std::optional<std::string_view> jointFile = std::nullopt;
    static constexpr bool supportsInt8Encoder = false;
};

static_assert(ParakeetLanguageModelConfig<TwoEncoderFamily>);
static_assert(!ParakeetLanguageModelConfig<int>);

class ParakeetLanguageModelsTest : public testing::Test {
protected:
    TempDir dir;
    test_support::LocalHub hub{dir.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    fs::path folder = dir.path() / "Models" / "parakeet-dador";
    ~ParakeetLanguageModelsTest() override { hub.releaseHeld(); }

    void SetUp() override {
        const fs::path published = hub.root() / hubRepo;
        asr_models_test::writePreprocessor(published, false);
        asr_models_test::writeEncoder(published, "Encoder");
        asr_models_test::writeEncoder(published, "EncoderFp32");
        asr_models_test::writeDecoder(published, "Decoder", 2);
        asr_models_test::writeJoint(published, "JointDecisionv3", 1024);
        writeText(published / "family_vocab.json", R"(["a", "b", "c"])");
    }

    std::size_t requestCount() const { return hub.requests().size(); }
};

template <class Family> struct LoadCase {
    bool useInt8;
    std::string encoder;
    std::string line;
};

template <class Family> void expectLoads(const fs::path &folder, const LoadCase<Family> &c) {
    SCOPED_TRACE(std::string(Family::displayName) + (c.useInt8 ? " int8" : " full precision"));
    const std::string name(Family::displayName);
    test_support::LogCapture log{std::string(Family::loggerCategory)};
    const auto models = ParakeetLanguageModels<Family>::load(folder, c.useInt8, std::nullopt, {}, {});
    EXPECT_EQ(models.encoder()->url().filename(), c.encoder);
    EXPECT_EQ(models.preprocessor()->url().filename(), "Preprocessor.mlmodelc");
    EXPECT_EQ(models.decoder()->url().filename(), "Decoder.mlmodelc");
    EXPECT_EQ(models.joint() != nullptr, Family::jointFile.has_value());
    EXPECT_EQ(models.blankId(), 8192);
    EXPECT_EQ(models.vocabulary(), (Vocabulary{{0, "a"}, {1, "b"}, {2, "c"}}));
    EXPECT_EQ(models.configuration().computeUnits, platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(models.configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Loading " + name + " models from: " + folder.string(),
                               c.line,
                               "Loaded " + name + " vocabulary with 3 tokens from " +
                                   (folder / "family_vocab.json").string(),
                               "Successfully loaded " + name + " models with 3 tokens",
                           }));
}

TEST_F(ParakeetLanguageModelsTest, EncoderChoiceAndLabels) {
    expectLoads<TwoEncoderFamily>(
        folder, {false, "EncoderFp32.mlmodelc", "Loaded preprocessor, encoder (fp32), decoder, and joint"});
    expectLoads<TwoEncoderFamily>(
        folder, {true, "Encoder.mlmodelc", "Loaded preprocessor, encoder (int8), decoder, and joint"});
    // Without a full-precision file both requests open the int8 encoder; the label follows the request.
    expectLoads<Int8OnlyFamily>(
        folder, {false, "Encoder.mlmodelc", "Loaded preprocessor, encoder (fp32), decoder, and joint"});
    expectLoads<Int8OnlyFamily>(
        folder, {true, "Encoder.mlmodelc", "Loaded preprocessor, encoder (int8), decoder, and joint"});
    expectLoads<SingleEncoderFamily>(
        folder, {false, "Encoder.mlmodelc", "Loaded preprocessor, encoder (default), decoder"});
}

TEST_F(ParakeetLanguageModelsTest, DownloadFetchesTheEncodersAsked) {
    const struct {
        const char *what;
        std::function<fs::path(const fs::path &)> download;
        bool fullPrecisionFetched;
    } cases[] = {
        {"both encoders of a two-encoder family",
         [](const fs::path &to) {
             return ParakeetLanguageModels<TwoEncoderFamily>::download(to, true, true, false, {}, {});
         },
         true},
        {"the int8 encoder alone",
         [](const fs::path &to) {
             return ParakeetLanguageModels<TwoEncoderFamily>::download(to, true, false, false, {}, {});
         },
         false},
        {"a single-encoder family asked for both",
         [](const fs::path &to) {
             return ParakeetLanguageModels<SingleEncoderFamily>::download(to, true, true, false, {}, {});
         },
         false},
    };
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path to = dir.path() / ("Round" + std::to_string(round++)) / "parakeet-dador";
        EXPECT_EQ(c.download(to), to);
        EXPECT_TRUE(fs::exists(to / "Encoder.mlmodelc"));
        EXPECT_TRUE(fs::exists(to / "family_vocab.json"));
        EXPECT_EQ(fs::exists(to / "EncoderFp32.mlmodelc"), c.fullPrecisionFetched);
    }
}

TEST_F(ParakeetLanguageModelsTest, CompleteFolderNeedsNoRequestAndForceFetchesAgain) {
    using Family = ParakeetLanguageModels<TwoEncoderFamily>;
    Family::download(folder, true, false, false, {}, {});
    const std::size_t afterFirst = requestCount();
    ASSERT_GT(afterFirst, 0u);

    test_support::LogCapture log("TwoEncoderFamily");
    EXPECT_EQ(Family::download(folder, true, false, false, {}, {}), folder);
    EXPECT_EQ(requestCount(), afterFirst);
    EXPECT_TRUE(log.has("Two-encoder family models already present at: " + folder.string()));

    writeText(folder / "stale.txt", "left over");
    EXPECT_EQ(Family::download(folder, true, false, true, {}, {}), folder);
    EXPECT_GT(requestCount(), afterFirst);
    EXPECT_TRUE(fs::exists(folder / "stale.txt")) << "a forced fetch replaces only what it fetched";
    EXPECT_TRUE(Family::modelsExist(folder));
    EXPECT_TRUE(log.has("Successfully downloaded Two-encoder family models"));
}

// The hub keeps the family in its own folder beside the one given; every later step (the completeness
// test, the vocabulary, a forced fetch) must look there too, or a fetched family never loads.
TEST_F(ParakeetLanguageModelsTest, AFolderGivenByAnotherNameOrWithATrailingSeparatorMeansTheFamilysFolder) {
    using Family = ParakeetLanguageModels<TwoEncoderFamily>;
    const fs::path models = dir.path() / "Models";
    const fs::path given[] = {models / "parakeet-dador" / "", models / "my-models"};
    for (const fs::path &to : given) {
        SCOPED_TRACE(to.string());
        const auto loaded = Family::downloadAndLoad(to, true, std::nullopt, {}, {});
        EXPECT_EQ(loaded.encoder()->url(), folder / "Encoder.mlmodelc");
        EXPECT_EQ(loaded.vocabulary(), (Vocabulary{{0, "a"}, {1, "b"}, {2, "c"}}));
        EXPECT_TRUE(Family::modelsExist(to));
        EXPECT_FALSE(fs::exists(folder / "parakeet-dador"));

        // Present now: no request; forced: the family's folder is fetched again, nothing else removed.
        const std::size_t before = requestCount();
        EXPECT_EQ(Family::download(to, true, false, false, {}, {}), folder);
        EXPECT_EQ(requestCount(), before);
        fs::create_directories(models / "my-models");
        writeText(models / "my-models" / "mine.txt", "the user's own");
        writeText(folder / "stale.txt", "left over");
        EXPECT_EQ(Family::download(to, true, false, true, {}, {}), folder);
        EXPECT_GT(requestCount(), before);
        EXPECT_TRUE(fs::exists(folder / "stale.txt")) << "a forced fetch replaces only what it fetched";
        EXPECT_TRUE(fs::exists(models / "my-models" / "mine.txt"));
        EXPECT_TRUE(Family::modelsExist(folder));
        fs::remove_all(folder);
    }
}

// A bare name is the folder below the working folder, as in a shell.
TEST_F(ParakeetLanguageModelsTest, ABareFolderNameIsBelowTheWorkingFolder) {
    using Family = ParakeetLanguageModels<TwoEncoderFamily>;
    fs::create_directories(folder.parent_path());
    const fs::path previous = fs::current_path();
    fs::current_path(folder.parent_path());
    std::exception_ptr failure;
    try {
        EXPECT_EQ(Family::download(fs::path("parakeet-dador"), true, false, false, {}, {}), folder);
        EXPECT_EQ(Family::load(fs::path("parakeet-dador"), true, std::nullopt, {}, {}).vocabulary().size(),
                  3u);
    } catch (...) {
        failure = std::current_exception();
    }
    fs::current_path(previous);
    if (failure)
        std::rethrow_exception(failure);
    EXPECT_TRUE(Family::modelsExist(folder));
}

TEST_F(ParakeetLanguageModelsTest, DownloadAndLoadFetchesTheChosenEncoderAndOpensIt) {
    const auto models =
        ParakeetLanguageModels<TwoEncoderFamily>::downloadAndLoad(folder, false, std::nullopt, {}, {});
    EXPECT_EQ(models.encoder()->url(), folder / "EncoderFp32.mlmodelc");
    EXPECT_NE(models.joint(), nullptr);
    EXPECT_TRUE(ParakeetLanguageModels<TwoEncoderFamily>::modelsExist(folder));
    EXPECT_EQ(ParakeetLanguageModels<TwoEncoderFamily>::defaultCacheDirectory().filename(), "parakeet-dador");
}

TEST_F(ParakeetLanguageModelsTest, ModelsExistWithEitherEncoder) {
    ParakeetLanguageModels<TwoEncoderFamily>::download(folder, false, false, false, {}, {});
    fs::remove_all(folder / "Encoder.mlmodelc");
    ASSERT_TRUE(fs::exists(folder / "EncoderFp32.mlmodelc"));
    EXPECT_TRUE(ParakeetLanguageModels<TwoEncoderFamily>::modelsExist(folder));
    // A family without the full-precision file needs its int8 encoder.
    EXPECT_FALSE(ParakeetLanguageModels<Int8OnlyFamily>::modelsExist(folder));
    fs::remove(folder / "family_vocab.json");
    EXPECT_FALSE(ParakeetLanguageModels<TwoEncoderFamily>::modelsExist(folder));
    EXPECT_FALSE(ParakeetLanguageModels<TwoEncoderFamily>::modelsExist(dir.path() / "nowhere"));
}

TEST_F(ParakeetLanguageModelsTest, VocabularyShapes) {
    using Family = ParakeetLanguageModels<SingleEncoderFamily>;
    Family::download(folder, true, false, false, {}, {});
    writeText(folder / "family_vocab.json", R"({"0": "a", "1": "b", "x": "c"})");
    EXPECT_EQ(Family::load(folder, true, std::nullopt, {}, {}).vocabulary(),
              (Vocabulary{{0, "a"}, {1, "b"}}));

    // Bad on the hub as well: the copy fetched again fails too, and the reader's own error comes first.
    const auto firstFailure = [&]() -> std::exception_ptr {
        try {
            Family::load(folder, true, std::nullopt, {}, {});
        } catch (const CachedCopyError &e) {
            return e.first();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    };
    for (const char *bad : {R"(["a", 1])", R"({"0": 1})", R"("text")", "not json"}) {
        SCOPED_TRACE(bad);
        writeText(folder / "family_vocab.json", bad);
        writeText(hub.root() / hubRepo / "family_vocab.json", bad);
        try {
            std::rethrow_exception(firstFailure());
        } catch (const AsrModelsError &e) {
            EXPECT_EQ(e.errorCase(), AsrModelsError::Case::loadingFailed);
            EXPECT_EQ(e.payload(), "Failed to parse vocab.json - expected array or dictionary format");
        }
    }

    fs::remove(folder / "family_vocab.json");
    fs::remove(hub.root() / hubRepo / "family_vocab.json");
    try {
        std::rethrow_exception(firstFailure());
    } catch (const AsrModelsError &e) {
        EXPECT_EQ(e.errorCase(), AsrModelsError::Case::modelNotFound);
        EXPECT_EQ(e.payload(), "vocab.json");
        EXPECT_EQ(e.location(), folder / "family_vocab.json");
    }
}

// The hub checks the models only: a vocabulary that is cut short, damaged or gone is fetched once more
// by the next call, and a download reports success only for a folder that loads.
TEST_F(ParakeetLanguageModelsTest, AnUnusableCachedVocabularyIsFetchedAgain) {
    using Family = ParakeetLanguageModels<TwoEncoderFamily>;
    const fs::path vocabulary = folder / "family_vocab.json";
    const std::string vocabularyPath =
        test_support::LocalHub::resolvePath(hubRepo, "main", "family_vocab.json");
    const std::function<void()> damages[] = {
        [&] { writeText(vocabulary, R"(["a", "b)"); },
        [&] { writeText(vocabulary, "<html>busy</html>"); },
        [&] { fs::remove(vocabulary); },
    };
    for (const auto &damage : damages) {
        Family::download(folder, true, false, false, {}, {});
        damage();
        const std::size_t before = hub.requestsFor(vocabularyPath).size();
        EXPECT_EQ(Family::load(folder, true, std::nullopt, {}, {}).vocabulary(),
                  (Vocabulary{{0, "a"}, {1, "b"}, {2, "c"}}));
        EXPECT_EQ(hub.requestsFor(vocabularyPath).size(), before + 1);

        damage();
        EXPECT_EQ(Family::download(folder, true, false, false, {}, {}), folder);
        EXPECT_TRUE(Family::modelsExist(folder));
        EXPECT_EQ(asr_models_test::readText(vocabulary), R"(["a", "b", "c"])");
    }
}

// A forced download touches nothing it cannot replace.
TEST_F(ParakeetLanguageModelsTest, AForcedDownloadThatCannotFetchKeepsTheFolder) {
    using Family = ParakeetLanguageModels<TwoEncoderFamily>;
    Family::download(folder, true, false, false, {}, {});
    struct Case {
        const char *what;
        std::function<void()> arrange;
        bool offline;
        bool stopped;
    } cases[] = {
        {"offline", [] {}, true, false},
        {"stopped", [] {}, false, true},
        {"hub lacks the repository", [&] { fs::rename(hub.root() / hubRepo, hub.root() / "gone"); }, false,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        DuzezorEduzu::ModelHub::setOfflineMode(c.offline);
        std::stop_source stop;
        if (c.stopped)
            stop.request_stop();
        EXPECT_ANY_THROW(Family::download(folder, true, false, true, {}, {stop.get_token(), {}}));
        DuzezorEduzu::ModelHub::setOfflineMode(false);
        EXPECT_TRUE(Family::modelsExist(folder));
        EXPECT_TRUE(fs::exists(folder / "Encoder.mlmodelc" / "coremldata.bin"));
        EXPECT_EQ(Family::load(folder, true, std::nullopt, {}, {}).vocabulary().size(), 3u);
    }
}

} // namespace parakeet_language_models_test
