#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneVocab.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneConstants.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneVariant.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneStage.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneVersion.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;

fs::path writeVocabFixture(const fs::path &folder, const std::string &json) {
    const fs::path location = folder / "vocab.json";
    std::ofstream(location, std::ios::binary) << json;
    return location;
}

KokoroAneError::Case vocabErrorCase(const std::function<void()> &call) {
    try {
        call();
    } catch (const KokoroAneError &error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "no KokoroAneError";
    return KokoroAneError::Case::modelNotLoaded;
}

TEST(KokoroAneVariantTest, TableOfVariants) {
    struct Row {
        KokoroAneVariant variant;
        const char *raw;
        Repo repo;
        bool voicesSubdir;
        const char *defaultVoice;
    };
    const Row rows[] = {
        {KokoroAneVariant::english, "english", Repo::kokoroAne, false, "af_heart"},
        {KokoroAneVariant::mandarin, "mandarin", Repo::kokoroAneZh, true, "zf_001"},
        {KokoroAneVariant::japanese, "japanese", Repo::kokoroAneJa, true, "jf_alpha"},
        {KokoroAneVariant::spanish, "spanish", Repo::kokoroAne, false, ""},
        {KokoroAneVariant::french, "french", Repo::kokoroAne, false, "ff_siwis"},
    };
    ASSERT_EQ(allKokoroAneVariantCases.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row &row = rows[i];
        EXPECT_EQ(allKokoroAneVariantCases[i], row.variant);
        EXPECT_EQ(rawValue(row.variant), row.raw);
        EXPECT_EQ(kokoroAneVariantFromRawValue(row.raw), row.variant);
        EXPECT_EQ(repo(row.variant), row.repo);
        EXPECT_EQ(useVoicesSubdir(row.variant), row.voicesSubdir);
        EXPECT_EQ(defaultVoice(row.variant), row.defaultVoice);
        const auto voices = knownVoices(row.variant);
        if (!std::string_view(row.defaultVoice).empty()) {
            EXPECT_NE(std::find(voices.begin(), voices.end(), row.defaultVoice), voices.end()) << row.raw;
        }
    }
    EXPECT_EQ(folderName(repo(KokoroAneVariant::mandarin)), "kokoro-82m-coreml/ANE-zh");
    EXPECT_EQ(kokoroAneVariantFromRawValue("English"), std::nullopt);
    EXPECT_EQ(kokoroAneVersionFromRawValue("V3"), std::nullopt);
    EXPECT_EQ(kokoroAneVersionFromRawValue("v3"), KokoroAneVersion::v3);
    EXPECT_EQ(kokoroAneVersionFromRawValue("legacy"), KokoroAneVersion::legacy);
    EXPECT_EQ(kokoroAneStageFromRawValue("postAlbert"), KokoroAneStage::postAlbert);
    EXPECT_EQ(kokoroAneStageFromRawValue("PostAlbert"), std::nullopt);
    EXPECT_EQ(kokoroAneStageFromRawValue("decoder"), std::nullopt);
    EXPECT_EQ(bundleName(KokoroAneStage::prosody), "KokoroProsody_v2.mlmodelc");
    EXPECT_EQ(bundleName(KokoroAneStage::vocoder), "KokoroVocoder.mlmodelc");
}

TEST(KokoroAneVariantTest, VoiceListsAreSortedUniqueAndHoldTheNumberedMandarinVoices) {
    for (KokoroAneVariant variant : allKokoroAneVariantCases) {
        const auto voices = knownVoices(variant);
        EXPECT_TRUE(std::is_sorted(voices.begin(), voices.end())) << rawValue(variant);
        EXPECT_EQ(std::set<std::string_view>(voices.begin(), voices.end()).size(), voices.size());
    }
    const auto mandarin = knownVoices(KokoroAneVariant::mandarin);
    std::set<int> numbers;
    std::size_t female = 0;
    for (std::string_view voice : mandarin) {
        ASSERT_EQ(voice.size(), 6u) << voice;
        numbers.insert(std::stoi(std::string(voice.substr(3))));
        female += voice.starts_with("zf_") ? 1 : 0;
    }
    EXPECT_EQ(numbers.size(), 100u);
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), 100);
    EXPECT_EQ(female, 55u);
    EXPECT_NE(std::find(mandarin.begin(), mandarin.end(), "zm_100"), mandarin.end());
    EXPECT_NE(std::find(mandarin.begin(), mandarin.end(), "zf_099"), mandarin.end());
    EXPECT_TRUE(KokoroAneConstants::spanishVoices.empty());
    EXPECT_EQ(KokoroAneConstants::japaneseG2PFiles.front(), "sys.dic");
    EXPECT_EQ(KokoroAneConstants::japaneseG2PFiles.back(), "ja_words.txt");
}

// A description that changes after the error was raised.
class KokoroMutableDescriptionError : public std::exception {
public:
    explicit KokoroMutableDescriptionError(std::shared_ptr<std::string> text) : text_(std::move(text)) {}
    const char *what() const noexcept override { return text_->c_str(); }

private:
    std::shared_ptr<std::string> text_;
};

TEST(KokoroAneErrorTest, Messages) {
    const std::pair<KokoroAneError, std::string> cases[] = {
        {KokoroAneError::modelNotLoaded("albert"),
         "KokoroAne model 'albert' not loaded. Call initialize() first."},
        {KokoroAneError::downloadFailed("x"), "KokoroAne download failed: x"},
        {KokoroAneError::vocabMissing("/m/vocab.json"), "KokoroAne vocab.json not found at /m/vocab.json."},
        {KokoroAneError::vocabParseFailed("/m/vocab.json", "bad"),
         "KokoroAne vocab.json at /m/vocab.json is malformed: bad"},
        {KokoroAneError::voicePackMissing("/v/af.bin"), "KokoroAne voice pack not found at /v/af.bin."},
        {KokoroAneError::voiceNotFound("zz", KokoroAneVariant::french, {}),
         "KokoroAne voice 'zz' is not available for the french variant. Available: "},
        {KokoroAneError::voiceNotFound("zz", KokoroAneVariant::japanese, {"jf_alpha", "jm_x"}),
         "KokoroAne voice 'zz' is not available for the japanese variant. Available: jf_alpha, jm_x"},
        {KokoroAneError::invalidVoicePack("d"), "KokoroAne voice pack is invalid: d"},
        {KokoroAneError::phonemeSequenceTooLong(600),
         "KokoroAne phoneme sequence has 600 characters (max 510)."},
        {KokoroAneError::inputProcessingFailed("d"), "KokoroAne input processing failed: d"},
        {KokoroAneError::acousticFramesExceedCap(2400, 2000),
         "KokoroAne PostAlbert produced T_a=2400 frames > MAX_FRAMES=2000. Chunk the input."},
        {KokoroAneError::unexpectedOutputShape("noise", "[1, 2]", "[3]"),
         "KokoroAne stage 'noise' returned unexpected shape (expected [1, 2], got [3])."},
        {KokoroAneError::nonFiniteModelOutput("tail", "audio"),
         "KokoroAne stage 'tail' returned non-finite values in 'audio'. The CoreML runtime mis-executed the "
         "model "
         "on this OS (seen on iOS 27 betas)."},
        {KokoroAneError::audioConversionFailed("d"), "KokoroAne audio conversion failed: d"},
    };
    for (const auto &[error, message] : cases) {
        EXPECT_EQ(error.errorDescription(), message);
        EXPECT_EQ(std::string(error.what()), message);
    }
}

TEST(KokoroAneErrorTest, PredictionFailedReadsTheUnderlyingDescriptionWhenBuilt) {
    auto text = std::make_shared<std::string>("first");
    const KokoroAneError error = KokoroAneError::predictionFailed(
        "vocoder", std::make_exception_ptr(KokoroMutableDescriptionError(text)));
    *text = "second";
    EXPECT_EQ(error.errorDescription(), "KokoroAne stage 'vocoder' failed: second");
    EXPECT_EQ(error.errorCase(), KokoroAneError::Case::predictionFailed);
    EXPECT_EQ(error.text(), "vocoder");
}

TEST(KokoroAneVocabTest, LoadSkipsMembersThatAreNotOneCharacterWithAWholeNumber) {
    test_support::TempFolder folder("kokoro-vocab");
    const fs::path location = writeVocabFixture(
        folder.path(), R"({"a": 5, "ab": 6, "": 7, "b": "5", "c": 1.5, "d": 9.0, "e": 4294967296, "f": -3,)"
                       R"( "g": [1], "\u00e9": 11, "\u0251\u0303": 12})");
    const KokoroAneVocab vocab = KokoroAneVocab::load(location);
    const KokoroAneVocab::Map expected{{"a", 5}, {"d", 9}, {"f", -3}, {"\u00e9", 11}, {"\u0251\u0303", 12}};
    EXPECT_EQ(vocab.map(), expected);
}

TEST(KokoroAneVocabTest, LoadFailures) {
    test_support::TempFolder folder("kokoro-vocab");
    const fs::path missing = folder.path() / "nothing" / "vocab.json";
    try {
        KokoroAneVocab::load(missing);
        FAIL() << "loaded a missing file";
    } catch (const KokoroAneError &error) {
        EXPECT_EQ(error.errorCase(), KokoroAneError::Case::vocabMissing);
        EXPECT_EQ(error.location(), missing);
    }
    const fs::path list = writeVocabFixture(folder.path(), "[1, 2]");
    try {
        KokoroAneVocab::load(list);
        FAIL() << "loaded a list";
    } catch (const KokoroAneError &error) {
        EXPECT_EQ(error.errorCase(), KokoroAneError::Case::vocabParseFailed);
        EXPECT_EQ(error.errorDescription(), "KokoroAne vocab.json at " + list.string() +
                                                " is malformed: expected top-level JSON object");
    }
    writeVocabFixture(folder.path(), "{\"a\": ");
    EXPECT_THROW(KokoroAneVocab::load(list), nlohmann::json::parse_error);

    // A folder in the file's place is a read error, not a parse error of no bytes.
    const fs::path folderInPlace = folder.path() / "inPlace" / "vocab.json";
    fs::create_directories(folderInPlace);
    try {
        KokoroAneVocab::load(folderInPlace);
        FAIL() << "loaded a folder";
    } catch (const fs::filesystem_error &error) {
        EXPECT_EQ(error.code(), std::errc::is_a_directory);
        EXPECT_EQ(error.path1(), folderInPlace);
    }
}

TEST(KokoroAneVocabTest, EncodeLooksUpOneScalarAtATime) {
    const KokoroAneVocab vocab(KokoroAneVocab::Map{
        {"a", 1}, {"e", 2}, {"\u0301", 3}, {"e\u0301", 4}, {"\u0251\u0303", 5}, {"\u0303", 6}});
    const std::pair<const char *, std::vector<int32_t>> cases[] = {
        {"", {0, 0}},
        {"zzz", {0, 0}},
        {"aza", {0, 1, 1, 0}},
        // Decomposed: two scalars, two ids, the accent second.
        {"e\u0301", {0, 2, 3, 0}},
        // Precomposed: one scalar, canonically the same character as the key "e" + accent.
        {"\u00e9", {0, 4, 0}},
        // A key of several scalars is never matched; its scalars are looked up alone.
        {"\u0251\u0303", {0, 6, 0}},
    };
    for (const auto &[text, ids] : cases)
        EXPECT_EQ(vocab.encode(text), ids) << text;
    EXPECT_EQ(KokoroAneVocab(KokoroAneVocab::Map{}).encode("abc"), (std::vector<int32_t>{0, 0}));
}

TEST(KokoroAneVocabTest, EncodeLimitCountsEveryScalar) {
    const KokoroAneVocab vocab(KokoroAneVocab::Map{{"a", 1}});
    EXPECT_EQ(vocab.encode(std::string(510, 'a')).size(), 512u);
    // 511 scalars fail even though most of them would be dropped.
    std::string unknown;
    for (int i = 0; i < 511; ++i)
        unknown += i == 0 ? "a" : "\u00f0";
    try {
        vocab.encode(unknown);
        FAIL() << "511 scalars encoded";
    } catch (const KokoroAneError &error) {
        EXPECT_EQ(error.errorCase(), KokoroAneError::Case::phonemeSequenceTooLong);
        EXPECT_EQ(error.count(), 511);
    }
    EXPECT_EQ(vocabErrorCase([&] { vocab.encode(std::string(600, 'q')); }),
              KokoroAneError::Case::phonemeSequenceTooLong);
    EXPECT_EQ(KokoroAneVocab::phonemeLength("e\u0301\u00e9"), 3u);
    EXPECT_EQ(KokoroAneVocab::phonemeLength(""), 0u);
}

} // namespace
} // namespace DuzezorEduzu
