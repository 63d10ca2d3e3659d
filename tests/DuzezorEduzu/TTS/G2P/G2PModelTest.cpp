#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/TTS/G2P/G2PModel.h"
#include "DuzezorEduzu/TTS/G2P/MultilingualG2PModel.h"
#include "DuzezorEduzu/TTS/G2P/G2PVocabulary.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModelError.h"
#include "platform/coreml/PredictionHook.h"
#include "tests/support/G2PModelFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ModelLoadGate.h"
#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <future>
#include <thread>
#include <limits>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
namespace g2p = test_support::g2pmodels;
using G2PSymbols = std::optional<std::vector<std::string>>;

constexpr int englishVocabularySize = 64;

// a b c, "é" precomposed and decomposed; ids 20 and 21 name the symbols "x" and "y" (21 with a sign),
// 60 names "?", the target of the unknown-character id in the copy decoder. Ids 0 and 3 are named
// too, but must never show.
nlohmann::json englishVocabulary() {
    return {{"grapheme_to_id",
             {{"a", 10}, {"b", 11}, {"c", 12}, {"\u00e9", 13}, {"e\u0301", 14}, {"ab", 15}, {"", 16}}},
            {"id_to_phoneme",
             {{"10", "A"},
              {"11", "B"},
              {"12", "C"},
              {"13", "\u00c9"},
              {"14", "E\u0301"},
              {"20", "x"},
              {"+21", "y"},
              {"60", "?"},
              {"0", "zero"},
              {"3", "unk"},
              {"1x", "bad"},
              {"99999999999", "too big"}}}};
}

class G2PModelTest : public ::testing::Test {
protected:
    G2PModelTest() : home("g2p-model"), homeEnv("HOME", home.path().c_str()), ciEnv("CI", nullptr) {
        fs::create_directories(folder());
    }

    fs::path folder() const { return home.path() / ".cache" / "duzezoreduzu" / "Models" / "kokoro"; }

    void writeVocabulary(const nlohmann::json &vocabulary) const { writeVocabularyText(vocabulary.dump()); }
    void writeVocabularyText(const std::string &text) const {
        std::ofstream(folder() / "g2p_vocab.json") << text;
    }

    // The English vocabulary, the pass-through encoder and a successor decoder.
    void writeSuccessorModels(const std::vector<std::vector<float>> &rows) const {
        writeVocabulary(englishVocabulary());
        g2p::writeEnglishEncoder(folder());
        g2p::writeEnglishSuccessorDecoder(folder(), rows);
    }

    // Each encoder id is echoed as itself, except the unknown-character id 3, which becomes 60.
    static std::vector<std::vector<float>> copyRows() {
        return g2p::oneHotRows(englishVocabularySize, {{3, 60}}, 0);
    }

    test_support::TempFolder home;
    test_support::ScopedEnv homeEnv;
    test_support::ScopedEnv ciEnv;
};

std::vector<std::vector<float>> identityRows(int size) {
    std::map<int, int> same;
    for (int i = 0; i < size; ++i)
        same[i] = i;
    return g2p::oneHotRows(size, same, 0);
}

TEST_F(G2PModelTest, EncoderSeesBosOneIdPerCharacterAndEos) {
    auto rows = identityRows(englishVocabularySize);
    rows[3] = g2p::oneHotRows(englishVocabularySize, {{3, 60}}, 0)[3];
    writeVocabulary(englishVocabulary());
    g2p::writeEnglishEncoder(folder());
    g2p::writeEnglishCopyDecoder(folder(), rows);

    const std::pair<std::string, G2PSymbols> cases[] = {
        {"abc", std::vector<std::string>{"A", "B", "C"}},
        {"cab", std::vector<std::string>{"C", "A", "B"}},
        {"azb", std::vector<std::string>{"A", "?", "B"}}, // "z" is unknown: the unknown-character id
        {"\u00e9e\u0301", std::vector<std::string>{"\u00c9", "E\u0301"}}, // both spellings, one id each
        {"ab", std::vector<std::string>{"A", "B"}},                       // the two-character key is not used
        {"", std::nullopt}, // [bos, eos]: the first step ends it
    };
    G2PModel model;
    for (const auto &[word, expected] : cases)
        EXPECT_EQ(model.phonemize(word), expected) << word;
}

TEST_F(G2PModelTest, TheModelsOfTheCacheFolderOfTheMomentAnswer) {
    g2p::writeEnglishEveryWordAs(folder(), "x");
    G2PModel model;
    EXPECT_EQ(model.phonemize("abc"), G2PSymbols(std::vector<std::string>{"x"}));
    {
        test_support::TempFolder otherHome("g2p-model-moved");
        test_support::ScopedEnv otherHomeEnv("HOME", otherHome.path().c_str());
        const fs::path movedFolder = otherHome.path() / ".cache" / "duzezoreduzu" / "Models" / "kokoro";
        fs::create_directories(movedFolder);
        g2p::writeEnglishEveryWordAs(movedFolder, "y");
        EXPECT_EQ(model.phonemize("abc"), G2PSymbols(std::vector<std::string>{"y"}));
    }
    EXPECT_EQ(model.phonemize("abc"), G2PSymbols(std::vector<std::string>{"x"}));
}

TEST_F(G2PModelTest, GreedyDecodingFollowsTheDecoder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto tiesRows = g2p::oneHotRows(englishVocabularySize, {{20, 2}}, 0);
    tiesRows[1].assign(englishVocabularySize, 0.0f);
    tiesRows[1][21] = 1.0f;
    tiesRows[1][20] = 1.0f; // the same score at a lower index wins
    auto nanRows = g2p::oneHotRows(englishVocabularySize, {{21, 2}}, 0);
    nanRows[1].assign(englishVocabularySize, -1.0f);
    nanRows[1][0] = nan; // NaN never wins, wherever it stands
    nanRows[1][21] = 0.5f;
    nanRows[1][30] = nan;

    struct Case {
        const char *name;
        std::vector<std::vector<float>> rows;
        G2PSymbols expected;
    };
    std::vector<std::string> alternating;
    for (int i = 0; i < G2PModel::maxDecodedTokens; ++i)
        alternating.push_back(i % 2 ? "y" : "x");
    const Case cases[] = {
        {"eos first", g2p::oneHotRows(englishVocabularySize, {{1, 2}}, 0), std::nullopt},
        {"0, unk and unnamed ids are left out",
         g2p::oneHotRows(englishVocabularySize, {{1, 20}, {20, 0}, {0, 3}, {3, 50}, {50, 21}, {21, 2}}, 2),
         std::vector<std::string>{"x", "y"}},
        {"no eos stops after 64", g2p::oneHotRows(englishVocabularySize, {{1, 20}, {20, 21}, {21, 20}}, 2),
         alternating},
        {"ties pick the lowest index", tiesRows, std::vector<std::string>{"x"}},
        {"NaN is passed over", nanRows, std::vector<std::string>{"y"}},
    };
    for (const auto &c : cases) {
        writeSuccessorModels(c.rows);
        G2PModel model;
        EXPECT_EQ(model.phonemize("abc"), c.expected) << c.name;
    }
}

TEST_F(G2PModelTest, DecoderGetsCausalMaskAndPositionsFromTwo) {
    auto vocabulary = englishVocabulary();
    vocabulary["id_to_phoneme"] = nlohmann::json::object();
    for (int id = 4; id < 140; ++id)
        vocabulary["id_to_phoneme"][std::to_string(id)] = "s" + std::to_string(id);
    vocabulary["eos_token_id"] = 11; // the decoder picks 2T + 3: 5, 7, 9, then 11 ends it
    writeVocabulary(vocabulary);
    g2p::writeEnglishEncoder(folder());
    g2p::writeEnglishMaskPositionDecoder(folder(), 140);
    G2PModel model;
    EXPECT_EQ(model.phonemize("a"), (std::vector<std::string>{"s5", "s7", "s9"}));
}

TEST_F(G2PModelTest, SpecialIdsFromTheFileReplaceTheDefaults) {
    auto vocabulary = englishVocabulary();
    vocabulary["bos_token_id"] = 4;
    vocabulary["eos_token_id"] = 5;
    vocabulary["unk_token_id"] = 6;
    vocabulary["id_to_phoneme"]["4"] = "bos";
    vocabulary["id_to_phoneme"]["2"] = "two";
    writeVocabulary(vocabulary);
    g2p::writeEnglishEncoder(folder());
    auto rows = identityRows(englishVocabularySize);
    rows[6] = g2p::oneHotRows(englishVocabularySize, {{6, 60}}, 0)[6];
    g2p::writeEnglishCopyDecoder(folder(), rows);
    G2PModel model;
    EXPECT_EQ(model.phonemize("azb"), (std::vector<std::string>{"A", "?", "B"}));

    // Ids that do not fit 32 bits, and values that are no integers, leave the defaults.
    vocabulary["bos_token_id"] = 1099511627776LL;
    vocabulary["eos_token_id"] = "5";
    vocabulary["unk_token_id"] = nullptr;
    writeVocabulary(vocabulary);
    rows = identityRows(englishVocabularySize);
    rows[3] = g2p::oneHotRows(englishVocabularySize, {{3, 60}}, 0)[3];
    g2p::writeEnglishCopyDecoder(folder(), rows);
    G2PModel defaults;
    EXPECT_EQ(defaults.phonemize("azb"), (std::vector<std::string>{"A", "?", "B"}));
}

TEST(G2PVocabularyTest, KeysFollowTheFileRules) {
    const auto vocabulary = G2PVocabulary::parse(englishVocabulary().dump());
    ASSERT_TRUE(vocabulary);
    EXPECT_EQ(vocabulary->graphemeToId,
              (std::unordered_map<std::string, int32_t>{
                  {"a", 10}, {"b", 11}, {"c", 12}, {"\u00e9", 13}, {"e\u0301", 14}}));
    EXPECT_EQ(vocabulary->idToPhoneme.size(), 10u);
    EXPECT_EQ(vocabulary->idToPhoneme.at(21), "y");
    EXPECT_FALSE(vocabulary->bosTokenId || vocabulary->eosTokenId || vocabulary->unkTokenId);

    const std::pair<const char *, std::optional<int32_t>> keys[] = {
        {"7", 7},
        {"+7", 7},
        {"-7", -7},
        {"007", 7},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"--7", std::nullopt},
        {" 7", std::nullopt},
        {"7 ", std::nullopt},
        {"0x7", std::nullopt},
        {"7.0", std::nullopt},
        {"\u0667", std::nullopt},
    };
    for (const auto &[key, expected] : keys)
        EXPECT_EQ(G2PVocabulary::parseIdKey(key), expected) << "'" << key << "'";

    // A grapheme id that does not fit 32 bits is left out; the file stays readable.
    const auto wide = G2PVocabulary::parse(
        R"({"grapheme_to_id": {"a": 4294967296, "b": -1}, "id_to_phoneme": {}, "unk_token_id": -9})");
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->graphemeToId, (std::unordered_map<std::string, int32_t>{{"b", -1}}));
    EXPECT_EQ(wide->unkTokenId, -9);
}

TEST_F(G2PModelTest, VocabularyOfTheWrongShapeIsRefused) {
    const char *texts[] = {
        R"([1, 2])",
        R"({"id_to_phoneme": {}})",
        R"({"grapheme_to_id": {}})",
        R"({"grapheme_to_id": {"a": "1"}, "id_to_phoneme": {}})",
        R"({"grapheme_to_id": {"a": 1.5}, "id_to_phoneme": {}})",
        R"({"grapheme_to_id": {}, "id_to_phoneme": {"1": 1}})",
        R"({"grapheme_to_id": [], "id_to_phoneme": {}})",
    };
    for (const char *text : texts) {
        writeVocabularyText(text);
        G2PModel model;
        try {
            model.ensureModelsAvailable({});
            ADD_FAILURE() << text;
        } catch (const G2PModel::G2PModelError &error) {
            EXPECT_EQ(error.errorCase(), G2PModel::G2PModelError::Case::vocabLoadFailed) << text;
            EXPECT_STREQ(error.what(), "Failed to load G2P g2p_vocab.json: invalid JSON structure") << text;
        }
    }
    writeVocabularyText("{not json");
    G2PModel model;
    EXPECT_THROW(model.ensureModelsAvailable({}), nlohmann::json::parse_error);
}

TEST_F(G2PModelTest, MissingFilesNameThePath) {
    G2PModel model;
    try {
        model.phonemize("abc");
        ADD_FAILURE();
    } catch (const G2PModel::G2PModelError &error) {
        EXPECT_EQ(error.what(), "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " +
                                    (folder() / "g2p_vocab.json").string());
    }
    writeVocabulary(englishVocabulary());
    for (const char *bundle : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"}) {
        try {
            model.ensureModelsAvailable({});
            ADD_FAILURE() << bundle;
        } catch (const G2PModel::G2PModelError &error) {
            EXPECT_EQ(error.errorCase(), G2PModel::G2PModelError::Case::modelLoadFailed);
            EXPECT_EQ(error.what(), "Failed to load G2P CoreML model: " + std::string(bundle) +
                                        " not found at " + (folder() / bundle).string());
        }
        if (std::string(bundle) == "G2PEncoder.mlmodelc")
            g2p::writeEnglishEncoder(folder());
    }
}

TEST_F(G2PModelTest, LoadFailureInCiGivesAbsentAndOneWarningPerCall) {
    test_support::ScopedEnv ci("CI", "");
    test_support::LogCapture log("G2PModel");
    G2PModel model;
    EXPECT_EQ(model.phonemize("abc"), std::nullopt);
    EXPECT_EQ(model.phonemize("b"), std::nullopt);
    EXPECT_EQ(log.startingWith("G2P unavailable in CI"),
              (std::vector<std::string>{"G2P unavailable in CI, returning nil for word: abc",
                                        "G2P unavailable in CI, returning nil for word: b"}));
    EXPECT_TRUE(log.hasAt(AppLogger::systemLogType(AppLogger::Level::warning),
                          "G2P unavailable in CI, returning nil for word: abc"));
    // ensureModelsAvailable is no phonemize: it still fails.
    EXPECT_THROW(model.ensureModelsAvailable({}), G2PModel::G2PModelError);
}

TEST_F(G2PModelTest, PredictionFailuresFailEvenInCi) {
    test_support::ScopedEnv ci("CI", "1");
    writeVocabulary(englishVocabulary());
    // An encoder without "encoder_hidden_states".
    {
        testsupport::ModelFolderBuilder b("ios17");
        b.input("input_ids", "int32", {1, -1});
        b.op("add", {{"x", "input_ids"}, {"y", b.constInt("zero", 0)}}, {"hidden", "int32", {1, -1}});
        b.output("hidden");
        b.write(folder(), "G2PEncoder");
    }
    g2p::writeEnglishSuccessorDecoder(folder(), g2p::oneHotRows(englishVocabularySize, {}, 2));
    try {
        G2PModel().phonemize("a");
        ADD_FAILURE();
    } catch (const G2PModel::G2PModelError &error) {
        EXPECT_STREQ(error.what(), "G2P encoder prediction failed: missing 'encoder_hidden_states' output");
    }
    // Decoders of one row of logits whatever T is: `row` plus `addend` in every place.
    g2p::writeEnglishEncoder(folder());
    const auto writeOneRowDecoder = [&](const std::vector<double> &row, double addend) {
        testsupport::ModelFolderBuilder b("ios17");
        b.input("decoder_input_ids", "int32", {1, -1});
        b.input("encoder_hidden_states", "int32", {1, -1});
        b.input("position_ids", "int32", {1, -1});
        b.input("causal_mask", "fp32", {1, -1, -1});
        b.op("add",
             {{"x", b.constant("row", "fp32", {1, 1, englishVocabularySize}, row)},
              {"y", b.constFloat("addend", "fp32", addend)}},
             {"logits", "fp32", {1, 1, englishVocabularySize}});
        b.output("logits");
        b.write(folder(), "G2PDecoder");
    };
    const auto rows = g2p::oneHotRows(englishVocabularySize, {{1, 20}}, 20);
    struct Case {
        std::vector<double> row;
        double addend;
        const char *error;
    };
    const Case cases[] = {
        // Too few rows for the prefix once T is 2.
        {std::vector<double>(rows[1].begin(), rows[1].end()), 0.0,
         "G2P decoder prediction failed: 'logits' holds no row 1 of numbers"},
        // Scores that are all NaN: the first id would otherwise pass for a phoneme.
        {std::vector<double>(englishVocabularySize, 0.0), std::numeric_limits<double>::quiet_NaN(),
         "G2P decoder prediction failed: 'logits' holds no row 0 of numbers"},
    };
    for (const Case &c : cases) {
        writeOneRowDecoder(c.row, c.addend);
        try {
            G2PModel().phonemize("a");
            ADD_FAILURE() << c.error;
        } catch (const G2PModel::G2PModelError &error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}

TEST_F(G2PModelTest, DecoderThatFailedToLoadIsLoadedWithEverythingNextTime) {
    writeVocabulary(englishVocabulary());
    g2p::writeEnglishEncoder(folder());
    fs::create_directories(folder() / "G2PDecoder.mlmodelc");
    std::ofstream(folder() / "G2PDecoder.mlmodelc" / "model.mil") << "not a program";
    G2PModel model;
    EXPECT_ANY_THROW(model.ensureModelsAvailable({}));

    fs::remove_all(folder() / "G2PDecoder.mlmodelc");
    g2p::writeEnglishSuccessorDecoder(folder(), g2p::oneHotRows(englishVocabularySize, {{1, 20}}, 2));
    auto vocabulary = englishVocabulary();
    vocabulary["id_to_phoneme"]["20"] = "x2"; // the vocabulary is read again too
    writeVocabulary(vocabulary);
    EXPECT_EQ(model.phonemize("a"), (std::vector<std::string>{"x2"}));
}

TEST_F(G2PModelTest, LogsUnderTheSynthesisLabel) {
    std::vector<platform::sys::SystemLogRecord> records;
    platform::sys::SystemLog::setSinkForTesting(
        [&records](const platform::sys::SystemLogRecord &record) { records.push_back(record); });
    writeSuccessorModels(g2p::oneHotRows(englishVocabularySize, {{1, 20}}, 2));
    G2PModel().ensureModelsAvailable({});
    platform::sys::SystemLog::setSinkForTesting({});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "Loaded G2P vocab (5 graphemes, 10 phonemes)");
    EXPECT_EQ(records[1].message, "Loaded G2P CoreML models");
    for (const auto &record : records) {
        EXPECT_EQ(record.subsystem, AppLogger::defaultSubsystem() + ".tts");
        EXPECT_EQ(record.category, "G2PModel");
    }
}

// Both G2P models: a caller whose stop comes while another caller's load of the models runs leaves at
// once with the cancellation; the load goes on and the first caller gets the models.
struct G2PHeldLoadRow {
    std::string name;
    std::string heldFolder;
    std::function<void(const fs::path &folder)> writeModels;
    // ensureModelsAvailable(fetch, stop), then one word through the loaded models.
    std::function<void(std::stop_token)> ensure;
    std::function<bool()> phonemizes;
};

void PrintTo(const G2PHeldLoadRow &row, std::ostream *out) {
    *out << row.name;
}

class G2PHeldLoadTest : public G2PModelTest, public ::testing::WithParamInterface<G2PHeldLoadRow> {};

TEST_P(G2PHeldLoadTest, AStoppedCallerWaitingForAnotherCallersLoadEndsAtOnce) {
    GetParam().writeModels(folder());
    test_support::ModelLoadGate gate(GetParam().heldFolder);
    std::exception_ptr firstFailure;
    std::jthread first([&] {
        try {
            GetParam().ensure({});
        } catch (...) {
            firstFailure = std::current_exception();
        }
    });
    ASSERT_TRUE(gate.waitForHeld());
    std::stop_source stop;
    auto second = std::async(std::launch::async, [&] { GetParam().ensure(stop.get_token()); });
    stop.request_stop();
    // A bound for the failure only: a stop-aware wait ends long before it.
    const bool ended = second.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    gate.release();
    first.join();
    ASSERT_TRUE(ended) << "the stopped caller waited for the other caller's load";
    EXPECT_THROW(second.get(), CancellationError);
    EXPECT_FALSE(firstFailure) << "the other caller's load was disturbed";
    EXPECT_TRUE(GetParam().phonemizes());
}

INSTANTIATE_TEST_SUITE_P(
    Models, G2PHeldLoadTest,
    ::testing::Values(
        G2PHeldLoadRow{"English", "G2PEncoder.mlmodelc",
                       [](const fs::path &folder) {
                           std::ofstream(folder / "g2p_vocab.json") << englishVocabulary().dump();
                           g2p::writeEnglishEncoder(folder);
                           g2p::writeEnglishSuccessorDecoder(
                               folder, g2p::oneHotRows(englishVocabularySize, {{1, 20}}, 2));
                       },
                       [](std::stop_token stop) { G2PModel::shared().ensureModelsAvailable([] {}, stop); },
                       [] { return G2PModel::shared().phonemize("a").has_value(); }},
        G2PHeldLoadRow{"Multilingual", "MultilingualG2PEncoder.mlmodelc",
                       [](const fs::path &folder) {
                           g2p::writeMultilingualEncoder(folder);
                           g2p::writeMultilingualCopyDecoder(folder, 310);
                       },
                       [](std::stop_token stop) {
                           MultilingualG2PModel::shared().ensureModelsAvailable([] {}, stop);
                       },
                       [] {
                           return MultilingualG2PModel::shared()
                               .phonemize("a", MultilingualG2PLanguage::french)
                               .has_value();
                       }}),
    [](const auto &info) { return info.param.name; });

} // namespace
} // namespace DuzezorEduzu

namespace DuzezorEduzu {
namespace {

// Counts the encoder's runs (the one model fed "input_ids") while it lives.
class G2PEncoderRuns {
public:
    G2PEncoderRuns() {
        platform::coreml::setPredictionHookForTesting(
            [this](const platform::coreml::MLModel &, const platform::coreml::MLFeatureProvider &input) {
                if (input.featureValue("input_ids"))
                    ++count;
            });
    }
    ~G2PEncoderRuns() { platform::coreml::setPredictionHookForTesting({}); }
    std::atomic<int> count{0};
};

TEST_F(G2PModelTest, AWordLongerThanTheEncoderTakesIsNotRun) {
    const struct {
        int64_t declared; // the encoder's declared longest input, -1 for none
        std::size_t letters;
        bool runs;
    } cases[] = {
        {-1, static_cast<std::size_t>(G2PModel::maxWordCharacters), true},
        {-1, static_cast<std::size_t>(G2PModel::maxWordCharacters) + 1, false},
        {-1, 16000, false},
        {10, 8, true}, // bos and eos take two of the ten positions
        {10, 9, false},
    };
    for (const auto &c : cases) {
        g2p::writeEnglishEveryWordAs(folder(), "P");
        g2p::writeEnglishEncoder(folder(), c.declared);
        G2PModel model;
        G2PEncoderRuns runs;
        const auto symbols = model.phonemize(std::string(c.letters, 'a'));
        EXPECT_EQ(runs.count.load(), c.runs ? 1 : 0) << c.declared << " " << c.letters;
        EXPECT_EQ(symbols, c.runs ? G2PSymbols(std::vector<std::string>{"P"}) : std::nullopt)
            << c.declared << " " << c.letters;
    }
}

} // namespace
} // namespace DuzezorEduzu
