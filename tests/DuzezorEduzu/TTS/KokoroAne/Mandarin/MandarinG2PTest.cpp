#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.h"

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/PredictionHook.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MandarinG2pwModelFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace DuzezorEduzu::MandarinG2PTests {
namespace {

using Segment = MandarinG2P::Segment;
using Token = MandarinCustomLexicon::Token;
using MandarinPinyinNormalizer::Syllable;

MandarinPinyinDict mandarinFixtureDict() {
    MandarinPinyinDict::Singles singles = {
        {U'你', {"nǐ"}},
        {U'好', {"hǎo"}},
        {U'芯', {"xīn"}},
        {U'片', {"piàn"}},
        {U'我', {"wǒ"}},
        {U'行', {"xíng", "háng"}},
        {U'长', {"cháng", "zhǎng"}},
        {U'三', {"sān"}},
        {U'个', {"gè"}},
        {U'一', {"yī"}},
        {U'十', {"shí"}},
        {U'九', {"jiǔ"}},
        {U'点', {"diǎn"}},
        {U'年', {"nián"}},
        {U'乂', {"qq"}},
        {U'空', {}},
    };
    MandarinPinyinDict::Phrases phrases;
    phrases.insertOrAssign("你好", {"nǐ", "hǎo"});
    phrases.insertOrAssign("胡同儿", {"hú", "tòng", "ér"});
    phrases.insertOrAssign("一个", {"yī", "gè"});
    phrases.insertOrAssign("银行", {"yín", "háng"});
    phrases.insertOrAssign("行长", {"háng", "zhǎng"});
    phrases.insertOrAssign("空空", {});
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

// Tables that cut every run into pairs where they can; the pipeline's output must not depend on them.
MandarinJiebaHmm mandarinFixtureJieba() {
    return MandarinJiebaHmm(MandarinJiebaHmmTables({-1, -9, -9, -9},
                                                   std::vector<std::vector<double>>(4, {-1, -1, -1, -1}),
                                                   {{U'你', {-1, -9, -9, -9}}, {U'长', {-9, -9, -1, -9}}}));
}

// The message of the KokoroAneError the call throws.
std::string mandarinFailure(const MandarinG2P &g2p, std::string_view text) {
    try {
        g2p.phonemize(text);
    } catch (const KokoroAneError &error) {
        EXPECT_EQ(error.errorCase(), KokoroAneError::Case::inputProcessingFailed);
        return error.what();
    }
    ADD_FAILURE() << "no KokoroAneError for '" << text << "'";
    return {};
}

TEST(MandarinG2PTest, PhonemizesWithAndWithoutJieba) {
    const std::pair<const char *, const char *> cases[] = {
        {"你好！", "ㄋㄧ2ㄏㄠ3!"},            // phrase, sandhi, folded mark
        {"你，好", "ㄋㄧ3,ㄏㄠ3"},            // the comma ends the stretch
        {"你 好", "ㄋㄧ3 ㄏㄠ3"},             // and so does a space
        {"  你好\n\n", "ㄋㄧ2ㄏㄠ3"},         // ends trimmed
        {"你\t \u3000\r\n好", "ㄋㄧ3 ㄏㄠ3"}, // any white space collapses to one space
        {"AI芯片", "AIㄒ阴1ㄆ言4"},
        {"你か好😀《", "ㄋㄧ3かㄏㄠ3😀《"}, // no reading: copied, and it breaks the stretch
        {"胡同儿", "ㄏㄨ2ㄊ中ㄦ4"},       // erhua merged
        {"一个", "ㄧ2ㄍㄜ4"},
        {"3个", "ㄙㄢ1ㄍㄜ4"},       // numbers are spelled out first
        {"个3", "ㄍㄜ4ㄙㄢ1"},       // also after Han characters
        {"1个", "ㄧ2ㄍㄜ4"},         // a lone "one" takes the sandhi of what it counts
        {"11个", "ㄕ十2ㄧ1ㄍㄜ4"},   // a "one" that ends a longer number keeps its tone
        {"十一个", "ㄕ十2ㄧ1ㄍㄜ4"}, // written in characters too
        {"个11", "ㄍㄜ4ㄕ十2ㄧ1"},
        {"3.1个", "ㄙㄢ1ㄉ言3ㄧ1ㄍㄜ4"},       // so does a last decimal digit
        {"1999年", "ㄧ1ㄐ又2ㄐ又2ㄐ又3ㄋ言2"}, // and a digit of a year read one by one
        {"1.9", "ㄧ1ㄉ言2ㄐ又3"},              // and the whole part of a decimal
        {"一点", "ㄧ4ㄉ言3"},                  // but "a little" is no number
        {"你胡同儿", "ㄋㄧ3ㄏㄨ2ㄊ中ㄦ4"},
        {"胡同儿你好", "ㄏㄨ2ㄊ中ㄦ4ㄋㄧ2ㄏㄠ3"}, // the syllables after a merge keep their own tokens
        {"银行长", "阴2ㄏㄤ2ㄔㄤ2"},              // longest phrase first, then the first reading
        {"。", "."},
        {"「你」", "“ㄋㄧ3”"},
    };
    const MandarinG2P plain(mandarinFixtureDict());
    const MandarinG2P withJieba(mandarinFixtureDict(), mandarinFixtureJieba());
    for (const auto &[text, phonemes] : cases) {
        EXPECT_EQ(plain.phonemize(text), phonemes) << text;
        EXPECT_EQ(withJieba.phonemize(text), phonemes) << text;
    }
}

TEST(MandarinG2PTest, EmptyAndUnreadableInputFail) {
    const MandarinG2P g2p(mandarinFixtureDict());
    const std::string prefix = "KokoroAne input processing failed: ";
    EXPECT_EQ(mandarinFailure(g2p, ""), prefix + "(empty input)");
    EXPECT_EQ(mandarinFailure(g2p, "  \n\u3000"), prefix + "(empty input)");
    EXPECT_EQ(mandarinFailure(g2p, " 空空 "),
              prefix + "Mandarin G2P produced no phonemes for input ' 空空 '");
}

TEST(MandarinG2PTest, UntranslatableSyllablesAreDroppedWithAWarning) {
    const MandarinG2P g2p(mandarinFixtureDict());
    test_support::LogCapture log("MandarinG2P");
    EXPECT_EQ(g2p.phonemize("乂,你"), ",ㄋㄧ3");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Mandarin G2P dropped untranslatable syllable 'qq5'"});
    EXPECT_TRUE(log.hasAt(AppLogger::systemLogType(AppLogger::Level::warning),
                          "Mandarin G2P dropped untranslatable syllable 'qq5'"));
    EXPECT_EQ(mandarinFailure(g2p, "乂"),
              "KokoroAne input processing failed: Mandarin G2P produced no phonemes for input '乂'");
}

TEST(MandarinG2PTest, CustomWordsComeBeforePhrasesAndJoinTheStretch) {
    MandarinG2P g2p(mandarinFixtureDict());
    EXPECT_EQ(g2p.phonemize("我行长"), "我3ㄏㄤ2ㄓㄤ3");
    g2p.setCustomLexicon(MandarinCustomLexicon::parse("行长 xing2 zhang3\n你 ni3\n片 @ㄆ言4\n"));
    EXPECT_EQ(g2p.phonemize("我行长"), "我3ㄒ应2ㄓㄤ3");
    EXPECT_EQ(g2p.phonemize("你好"), "ㄋㄧ2ㄏㄠ3"); // the custom 你 still takes part in the sandhi
    EXPECT_EQ(g2p.phonemize("芯片"), "ㄒ阴1ㄆ言4");
    g2p.setCustomLexicon(MandarinCustomLexicon::empty());
    EXPECT_EQ(g2p.phonemize("我行长"), "我3ㄏㄤ2ㄓㄤ3");
    const MandarinG2P seeded(mandarinFixtureDict(), MandarinCustomLexicon::parse("行长 xing2 zhang3\n"));
    EXPECT_EQ(seeded.phonemize("行长"), "ㄒ应2ㄓㄤ3");
}

TEST(MandarinG2PTest, ACopyKeepsItsOwnLexicon) {
    MandarinG2P original(mandarinFixtureDict());
    const MandarinG2P copy = original;
    original.setCustomLexicon(MandarinCustomLexicon::parse("行长 xing2 zhang3\n"));
    EXPECT_EQ(copy.phonemize("行长"), "ㄏㄤ2ㄓㄤ3");
    EXPECT_EQ(original.phonemize("行长"), "ㄒ应2ㄓㄤ3");
}

TEST(MandarinG2PTest, LexiconReplacedWhileOtherThreadsPhonemize) {
    MandarinG2P g2p(mandarinFixtureDict());
    const MandarinCustomLexicon custom = MandarinCustomLexicon::parse("行长 xing2 zhang3\n");
    std::atomic<bool> stop = false;
    std::atomic<int> unexpected = 0;
    std::thread reader([&] {
        while (!stop) {
            const std::string phonemes = g2p.phonemize("行长");
            if (phonemes != "ㄏㄤ2ㄓㄤ3" && phonemes != "ㄒ应2ㄓㄤ3")
                ++unexpected;
        }
    });
    for (int i = 0; i < 200; ++i)
        g2p.setCustomLexicon(i % 2 ? custom : MandarinCustomLexicon::empty());
    stop = true;
    reader.join();
    EXPECT_EQ(unexpected, 0);
}

TEST(MandarinG2PTest, SegmentsAndPolyphoneTargets) {
    const MandarinG2P g2p(mandarinFixtureDict());
    const std::string text = "A你行 银行长";
    const std::vector<std::string_view> chars = UnicodeUtf8::characters(text);
    const MandarinG2P::SegmentResult result = g2p.segment(chars);
    const std::vector<Segment> expected = {
        Segment::literal("A"),
        Segment::pinyin({"nǐ"}, "你"),
        Segment::pinyin({"xíng"}, "行"),
        Segment::punctuation(" "),
        Segment::pinyin({"yín", "háng"}, "银行"),
        Segment::pinyin({"cháng"}, "长"),
    };
    EXPECT_EQ(result.segments, expected);
    EXPECT_EQ(result.polyphoneTargets, (std::vector<MandarinG2P::PolyphoneTarget>{{2, 2}, {5, 6}}));
}

TEST(MandarinG2PTest, SegmentsCharactersFromSeparateBuffers) {
    const MandarinG2P g2p(mandarinFixtureDict());
    const std::vector<std::string> apart = {"银", "行", "长"};
    const std::vector<std::string_view> chars(apart.begin(), apart.end());
    const std::vector<Segment> expected = {Segment::pinyin({"yín", "háng"}, "银行"),
                                           Segment::pinyin({"cháng"}, "长")};
    EXPECT_EQ(g2p.segment(chars).segments, expected);
}

TEST(MandarinG2PTest, PhrasesMatchUnderCanonicalEquivalence) {
    // U+F900 is a compatibility ideograph whose NFC form is 豈 U+8C48.
    MandarinPinyinDict::Phrases phrases;
    phrases.insertOrAssign("\u8C48好", {"kǎi", "hǎo"});
    const MandarinG2P g2p(MandarinPinyinDict(std::move(phrases), {{0x8C48, {"qǐ"}}, {U'好', {"hǎo"}}}));
    const std::string text = "\uF900好";
    const std::vector<std::string_view> chars = UnicodeUtf8::characters(text);
    EXPECT_EQ(g2p.segment(chars).segments,
              std::vector<Segment>{Segment::pinyin({"kǎi", "hǎo"}, "\uF900好")});
    EXPECT_EQ(g2p.phonemize(text), g2p.phonemize("\u8C48好"));
}

TEST(MandarinG2PTest, LexiconHitsGroupSyllablesAndBopomofo) {
    std::vector<Segment> segments;
    MandarinG2P::emitLexiconHit({Token::syllable(Syllable{"ni", 3}), Token::syllable(Syllable{"hao", 3}),
                                 Token::bopomofo("ㄏㄤ2"), Token::bopomofo("!"),
                                 Token::syllable(Syllable{"ma", 5})},
                                segments);
    const std::vector<Segment> expected = {
        Segment::syllables({Syllable{"ni", 3}, Syllable{"hao", 3}}),
        Segment::literal("ㄏㄤ2!"),
        Segment::syllables({Syllable{"ma", 5}}),
    };
    EXPECT_EQ(segments, expected);
}

TEST(MandarinG2PTest, HanDetection) {
    const std::pair<const char *, bool> cases[] = {
        {"", false},          {"abc ,.", false},     {"かな", false},      {"〇", true},
        {"a\u3400", true},    {"\u4DBF", true},      {"\u9FFF", true},     {"\uA000", false},
        {"\uF900", true},     {"\U00020000", true},  {"\U0002FA1F", true}, {"\U0002FA20", false},
        {"\U0003134F", true}, {"\U00031350", false}, {"\u3006", false},
    };
    for (const auto &[text, han] : cases)
        EXPECT_EQ(MandarinG2P::looksLikeHanzi(text), han) << text;
}

TEST(MandarinG2PTest, NormalizeTextFoldsAndCollapses) {
    const std::pair<const char *, const char *> cases[] = {
        {"，、。！？；：（）／", ",,.!?;:()/"},
        {"「a」『b』", "“a”“b”"},
        {" \t a \n\n b\u2028 ", "a b"},
        {"a，  b", "a, b"},
        {"", ""},
    };
    for (const auto &[text, normalized] : cases)
        EXPECT_EQ(MandarinG2P::normalizeText(text), normalized) << text;
}

// ids: [PAD] 0, [UNK] 1, [CLS] 2, [SEP] 3, then 你 4, 长 5, 好 6, 行 7.
const char *const mandarinVocab = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n你\n长\n好\n行\n";
// Labels: ㄏㄤˊ 0, ㄒㄧㄥˊ 1, ㄓㄤˇ 2, ㄔㄤˊ 3.
const char *const mandarinCatalog = "行 ㄒㄧㄥˊ\n行 ㄏㄤˊ\n长 ㄔㄤˊ\n长 ㄓㄤˇ\n";

class MandarinG2PWithG2pwTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::coreml::setPredictionHookForTesting(
            [this](const platform::coreml::MLModel &, const platform::coreml::MLFeatureProvider &input) {
                if (failing)
                    throw std::runtime_error("model failed on purpose");
                targetPositions.push_back(
                    static_cast<int>(input.featureValue("target_position")->multiArrayValue()->value(0)));
            });
        // Positions 1 and 2 prefer ㄓㄤˇ, position 3 ㄏㄤˊ.
        const std::vector<std::vector<float>> rows = {{}, {0, 0, 9, 0}, {5, 0, 9, 0}, {9, 0, 0, 0}};
        auto model =
            platform::coreml::MLModel::load(test_support::mandarin::writeG2pwModel(folder.path(), rows, 4));
        g2pw = std::make_shared<MandarinG2pwModel>(
            model, MandarinBertTokenizer(MandarinBertTokenizer::parseVocabulary(mandarinVocab)),
            MandarinPolyphoneCatalog(mandarinCatalog));
    }
    void TearDown() override { platform::coreml::setPredictionHookForTesting({}); }

    test_support::TempFolder folder{"mandarin-g2pw"};
    std::shared_ptr<MandarinG2pwModel> g2pw;
    std::vector<int> targetPositions;
    bool failing = false;
};

TEST_F(MandarinG2PWithG2pwTest, DecisionsAreCopiedOutsideTheSandhi) {
    const MandarinG2P g2p(mandarinFixtureDict(), mandarinFixtureJieba(), g2pw);
    // 长 read zhǎng between two third tones: copied as is, so 你 keeps its third tone.
    EXPECT_EQ(g2p.phonemize("你长好"), "ㄋㄧ3ㄓㄤ3ㄏㄠ3");
    EXPECT_EQ(targetPositions, std::vector<int>{2});
    // Every target of the text in one call; the phrase 行长 gives no target.
    targetPositions.clear();
    EXPECT_EQ(g2p.phonemize("长你行, 行长"), "ㄓㄤ3ㄋㄧ3ㄏㄤ2, ㄏㄤ2ㄓㄤ3");
    EXPECT_EQ(targetPositions, (std::vector<int>{1, 3}));
}

TEST_F(MandarinG2PWithG2pwTest, AFailureFallsBackToTheFirstReadingsWithOneWarning) {
    failing = true;
    const MandarinG2P g2p(mandarinFixtureDict(), std::nullopt, g2pw);
    test_support::LogCapture log("MandarinG2P");
    EXPECT_EQ(g2p.phonemize("你长好行"), "ㄋㄧ3ㄔㄤ2ㄏㄠ3ㄒ应2");
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "g2pW disambiguation failed (model failed on purpose) \u2014 falling back to dict pick"});
}

} // namespace
} // namespace DuzezorEduzu::MandarinG2PTests
