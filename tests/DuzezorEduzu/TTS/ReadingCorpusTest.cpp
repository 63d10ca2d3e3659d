// Ordinary text through the synthesis front ends, against the reading a person makes. Each corpus
// file under tests/DuzezorEduzu/TTS/corpus holds "written<TAB>read" lines; a test lists every sentence
// read otherwise and requires none.
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.h"
#include "DuzezorEduzu/TTS/SSML/SSMLProcessor.h"
#include "DuzezorEduzu/TTS/SSML/SayAsInterpreter.h"
#include "DuzezorEduzu/TTS/Shared/EnglishTextNormalizer.h"
#include "platform/coreml/MLModel.h"
#include "tests/DuzezorEduzu/TTS/LuxTts/LuxTtsG2pFixture.h"
#include "tests/support/MandarinG2pwModelFixture.h"
#include "tests/support/RecordedOutputs.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace DuzezorEduzu {
namespace {

// Every sentence of the corpus file whose reading differs, with both readings; the file must hold
// sentences.
std::vector<std::string> misread(
    const std::string &file, const std::function<std::string(const std::string &)> &read,
    const std::function<std::string(const std::string &)> &expected = [](const std::string &reading) {
        return reading;
    }) {
    const auto rows = test_support::readRecordedRows("tests/DuzezorEduzu/TTS/corpus/" + file);
    EXPECT_FALSE(rows.empty()) << file << " is read through HARKENER_SOURCE_DIR";
    std::vector<std::string> wrong;
    for (const auto &row : rows) {
        if (row.size() != 2) {
            wrong.push_back("malformed line: " + row[0]);
            continue;
        }
        const std::string got = read(row[0]);
        if (got != expected(row[1]))
            wrong.push_back(row[0] + "\n    read:     " + got + "\n    expected: " + expected(row[1]));
    }
    return wrong;
}

std::string listed(const std::vector<std::string> &sentences) {
    std::string out;
    for (const std::string &sentence : sentences)
        out += "\n  " + sentence;
    return out;
}

TEST(ReadingCorpusTest, EnglishSpeechNormalizer) {
    // Initials beside each other or beside a list comma stay initials before the grammar pass.
    EXPECT_EQ(
        EnglishTextNormalizer::spellRomanEnumerators("Reviewed by S. V. Rao, I. Ahmed and the editors."),
        "Reviewed by S. V. Rao, I. Ahmed and the editors.");
    const auto wrong = misread("english_speech_normalizer.tsv", [](const std::string &text) {
        return EnglishTextNormalizer::normalizeForFrontend(text);
    });
    EXPECT_TRUE(wrong.empty()) << listed(wrong);
}

TEST(ReadingCorpusTest, SayAsThroughSsml) {
    const auto wrong =
        misread("say_as.tsv", [](const std::string &text) { return SSMLProcessor::process(text).text; });
    EXPECT_TRUE(wrong.empty()) << listed(wrong);
    // The public ordinal words follow the magnitude too.
    EXPECT_EQ(SayAsInterpreter::ordinalWord(-21), "minus twenty-first");
    EXPECT_EQ(SayAsInterpreter::ordinalWord(-11), "minus eleventh");
}

// The LuxTTS fixture lexicon with the corpus's other words; pronunciations are made up.
const LuxTtsG2p &corpusLuxTtsG2p() {
    static const LuxTtsG2p g2p =
        luxtts_test::makeG2p(luxtts_test::fixtureLexicon + "me\tm\u02C8i\u02D0\n"
                                                           "she\t\u0283\u02C8i\u02D0\n"
                                                           "and\t\u02C8\u00E6nd\n"
                                                           "dogs\td\u02C8\u0254\u0261z\n"
                                                           "bowls\tb\u02C8o\u028Alz\n"
                                                           "were\tw\u025C\u02D0\n"
                                                           "for\tf\u0254\u02D0\u0279\n"
                                                           "rock'n'roll'\tr\u02C8\u0251k\n",
                             luxtts_test::fixtureAux);
    return g2p;
}

TEST(ReadingCorpusTest, LuxTtsTextStep) {
    const LuxTtsG2p &g2p = corpusLuxTtsG2p();
    const auto phonemes = [&g2p](const std::string &text) { return g2p.phonemize(text); };
    const auto wrong = misread("luxtts_quotes.tsv", phonemes, phonemes);
    EXPECT_TRUE(wrong.empty()) << listed(wrong);
    // A word the lexicon lists with its quote keeps it.
    EXPECT_EQ(g2p.wordTokens("rock'n'roll' now")[0].text, "rock'n'roll'");
    EXPECT_EQ(g2p.wordTokens("the dogs' bowls")[1].text, "dogs'");
    EXPECT_EQ(g2p.wordTokens("'yes'")[1].text, "yes");
}

MandarinPinyinDict corpusMandarinDict() {
    MandarinPinyinDict::Singles singles = {
        {U'他', {"tā"}},           {U'去', {"qù"}},          {U'今', {"jīn"}},
        {U'天', {"tiān"}},         {U'是', {"shì"}},         {U'人', {"rén"}},
        {U'大', {"dà"}},           {U'家', {"jiā"}},         {U'快', {"kuài"}},
        {U'行', {"háng", "xíng"}}, {U'还', {"hái", "huán"}}, {U'重', {"zhòng", "chóng"}},
        {U'乐', {"lè", "yuè"}},    {U'觉', {"jué", "jiào"}}, {U'为', {"wèi", "wéi"}},
        {U'了', {"le", "liǎo"}},   {U'血', {"xiě", "xuè"}},
    };
    return MandarinPinyinDict(MandarinPinyinDict::Phrases(), std::move(singles));
}

// The reading g2pW settles on is listed first, and scores that tie keep the first.
const char *const corpusCatalog = "行 ㄒㄧㄥˊ\n行 ㄏㄤˊ\n还 ㄏㄨㄢˊ\n还 ㄏㄞˊ\n重 ㄔㄨㄥˊ\n重 ㄓㄨㄥˋ\n"
                                  "乐 ㄩㄝˋ\n乐 ㄌㄜˋ\n觉 ㄐㄧㄠˋ\n觉 ㄐㄩㄝˊ\n为 ㄨㄟˊ\n为 ㄨㄟˋ\n"
                                  "了 ㄌㄧㄠˇ\n了 ㄌㄜ˙\n血 ㄒㄩㄝˋ\n血 ㄒㄧㄝˇ\n";
const char *const corpusVocab = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n他\n";

TEST(ReadingCorpusTest, MandarinFrontEndWithG2pw) {
    test_support::TempFolder folder("mandarin-corpus");
    const MandarinPolyphoneCatalog catalog(corpusCatalog);
    auto model = platform::coreml::MLModel::load(
        test_support::mandarin::writeG2pwModel(folder.path(), {}, catalog.labels.size()));
    auto g2pw = std::make_shared<MandarinG2pwModel>(
        model, MandarinBertTokenizer(MandarinBertTokenizer::parseVocabulary(corpusVocab)), catalog);
    const MandarinG2P g2p(corpusMandarinDict(), std::nullopt, g2pw);
    const auto wrong =
        misread("mandarin_g2pw.tsv", [&g2p](const std::string &text) { return g2p.phonemize(text); });
    EXPECT_TRUE(wrong.empty()) << listed(wrong);
}

} // namespace
} // namespace DuzezorEduzu
