#include "DuzezorEduzu/TTS/SSML/SSMLProcessor.h"
#include "DuzezorEduzu/TTS/SSML/SSMLTagParser.h"
#include "DuzezorEduzu/TTS/SSML/SayAsInterpreter.h"
#include "DuzezorEduzu/TTS/Shared/EnglishTextNormalizer.h"
#include "DuzezorEduzu/TTS/Shared/TtsPattern.h"
#include "platform/text/UnicodeText.h"

#include <random>
#include <tuple>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace DuzezorEduzu {
namespace {

TEST(SSMLProcessorTest, TextReplacements) {
    const std::pair<std::string, std::string> cases[] = {
        {"Hello there", "Hello there"},
        {"<speak>Hi <sub alias='there'>x</sub></speak>", "Hi there"},
        {"<sub alias='World Health Organization'>WHO</sub>", "World Health Organization"},
        {"<say-as interpret-as='characters'>ABC</say-as>", "A B C"},
        {"<SAY-AS INTERPRET-AS='cardinal'>12</SAY-AS>", "twelve"},
        {"<say-as interpret-as=\"date\" format='dmy'>25.12.2024</say-as>",
         "twenty-fifth December twenty twenty-four"},
        {"<phoneme alphabet='ipa'>tomato</phoneme>", "tomato"},
        {"<sub>WHO</sub>", "WHO"},
        {"<sub graph='x'>WHO</sub>", "WHO"},
        {"<phoneme ph='x'/> next", " next"},
        {"<say-as interpret-as='cardinal'><b>1</b></say-as>", "1"},
        {"<sub alias=' padded '>x</sub>!", " padded !"},
        {"a <break time='1s'/> b", "a  b"},
        // No tag is spoken: speak, break, prosody and any other tag of a marked-up text go, their
        // content stays, and a tag between two words leaves them two words.
        {"<speak>Hello<break time='1s'/>world</speak>", "Hello world"},
        {"<speak><prosody rate='slow'>Slow</prosody> words</speak>", "Slow words"},
        {"<?xml version='1.0'?>\n<speak>A &amp; B &lt;3&gt; &#233;&#x20AC;</speak>", "\nA & B <3> \u00e9\u20ac"},
        {"<!-- note --><speak>x<amazon:effect name='whispered'>y</amazon:effect></speak>", "x y"},
        {"<speak><voice name='v'><p><s>One</s><s>two</s></p></voice></speak>", "One two"},
        {"Hi <emphasis>there</emphasis>.", "Hi there."},
        // Without speech markup the angle brackets are the text's own.
        {"3 < 5 and 6 > 2", "3 < 5 and 6 > 2"},
        {"a<b>c &amp;", "a<b>c &amp;"},
    };
    for (const auto &[input, expected] : cases) {
        const SSMLProcessingResult result = SSMLProcessor::process(input);
        EXPECT_EQ(result.text, expected) << input;
        EXPECT_TRUE(result.phoneticOverrides.empty()) << input;
    }
}

TEST(SSMLProcessorTest, TomatoOverride) {
    const std::string ph = "t \u0259 m \u0251 t o\u028a";
    const SSMLProcessingResult result =
        SSMLProcessor::process("Say <phoneme ph='" + ph + "'>tomato</phoneme> now");
    EXPECT_EQ(result.text, "Say tomato now");
    ASSERT_EQ(result.phoneticOverrides.size(), 1u);
    const TtsPhoneticOverride &o = result.phoneticOverrides[0];
    EXPECT_EQ(o.wordIndex, 1);
    EXPECT_EQ(o.tokens, (std::vector<std::string>{"t", "\u0259", "m", "\u0251", "t", "o\u028a"}));
    EXPECT_EQ(o.scalarTokens.size(), 12u);
    EXPECT_EQ(o.scalarTokens[1], " ");
    EXPECT_EQ(o.scalarTokens[11], "\u028a");
    EXPECT_EQ(o.raw, ph);
    EXPECT_EQ(o.word, "tomato");
}

TEST(SSMLProcessorTest, PhonemeValuesAndWordIndices) {
    const SSMLProcessingResult empty = SSMLProcessor::process("<phoneme ph=''> word\t</phoneme>");
    ASSERT_EQ(empty.phoneticOverrides.size(), 1u);
    EXPECT_EQ(empty.text, " word\t");
    TtsPhoneticOverride expectedEmpty(0, std::vector<std::string>{""}, std::vector<std::string>{}, "", "word");
    expectedEmpty.textLength = 6; // " word\t", untrimmed
    EXPECT_EQ(empty.phoneticOverrides[0], expectedEmpty);

    const SSMLProcessingResult spaced = SSMLProcessor::process("<phoneme ph=\"  a  b \">x</phoneme>");
    ASSERT_EQ(spaced.phoneticOverrides.size(), 1u);
    EXPECT_EQ(spaced.phoneticOverrides[0].tokens, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(spaced.phoneticOverrides[0].scalarTokens.size(), 7u);

    const std::pair<std::string, int64_t> indices[] = {
        // Inside a word: that word's index.
        {"It is re<phoneme ph='x'>cord</phoneme> time", 2},
        {"# <phoneme ph='x'>tag</phoneme>", 1},
        {"\u2019 <phoneme ph='x'>tag</phoneme>", 0},
        {"don't stop <phoneme ph='x'>now</phoneme>", 2},
        {"\U0001F600 <phoneme ph='x'>smile</phoneme>", 1},
        // The elements to the left count as the words they become.
        {"<sub alias='World Health Organization'>WHO</sub> says <phoneme ph='x'>tomato</phoneme>", 4},
        // "twenty-one": the hyphen separates two words.
        {"<say-as interpret-as='cardinal'>21</say-as> <phoneme ph='x'>cats</phoneme>", 2},
        {"<sub alias='a b c d'>x</sub><phoneme ph='x'>y</phoneme>", 3},
    };
    for (const auto &[input, index] : indices) {
        const SSMLProcessingResult result = SSMLProcessor::process(input);
        ASSERT_EQ(result.phoneticOverrides.size(), 1u) << input;
        EXPECT_EQ(result.phoneticOverrides[0].wordIndex, index) << input;
    }
    EXPECT_EQ(SSMLProcessor::countWordsBeforeIndex("It is record", 8), 2u);
    EXPECT_EQ(SSMLProcessor::countWordsBeforeIndex("It is record", 6), 2u);
    EXPECT_EQ(SSMLProcessor::countWordsBeforeIndex("It is record", 5), 1u);
    EXPECT_FALSE(SSMLProcessor::phoneticApostropheCharacters().count("\u2019"));
    EXPECT_TRUE(isEmoji("#"));
    EXPECT_TRUE(isEmoji("\u00ae"));
    EXPECT_FALSE(isEmoji("a"));
}

TEST(SSMLProcessorTest, OverridesCountTheWordsOfTheTextWithoutItsTags) {
    const struct {
        std::string input;
        std::string text;
        int64_t wordIndex;
        std::size_t start;
    } cases[] = {
        {"<speak>Say <phoneme ph='x'>tomato</phoneme></speak>", "Say tomato", 1, 4},
        {"<speak><prosody rate='slow'>Say</prosody> <phoneme ph='x'>tomato</phoneme></speak>", "Say tomato", 1, 4},
        {"<speak>\u00e9t\u00e9 <break/> <phoneme ph='x'>tomato</phoneme></speak>", "\u00e9t\u00e9  tomato", 1, 7},
    };
    for (const auto &c : cases) {
        const SSMLProcessingResult result = SSMLProcessor::process(c.input);
        EXPECT_EQ(result.text, c.text) << c.input;
        ASSERT_EQ(result.phoneticOverrides.size(), 1u) << c.input;
        EXPECT_EQ(result.phoneticOverrides[0].wordIndex, c.wordIndex) << c.input;
        EXPECT_EQ(result.text.substr(result.phoneticOverrides[0].textStart, result.phoneticOverrides[0].textLength),
                  "tomato")
            << c.input;
        EXPECT_EQ(result.phoneticOverrides[0].textStart, c.start) << c.input;
    }
}

TEST(SSMLProcessorTest, SeveralOverridesAscendByWordIndex) {
    const SSMLProcessingResult result = SSMLProcessor::process(
        "<phoneme ph='a'>one</phoneme> two <phoneme ph='b'>three</phoneme><phoneme ph='c'>four</phoneme>");
    EXPECT_EQ(result.text, "one two threefour");
    ASSERT_EQ(result.phoneticOverrides.size(), 3u);
    EXPECT_EQ(result.phoneticOverrides[0].raw, "a");
    EXPECT_EQ(result.phoneticOverrides[0].wordIndex, 0);
    // "three" and "four" run together: both are word 2, in the order they were made (right to left).
    EXPECT_EQ(result.phoneticOverrides[1].raw, "c");
    EXPECT_EQ(result.phoneticOverrides[2].raw, "b");
    EXPECT_EQ(result.phoneticOverrides[1].wordIndex, 2);
    EXPECT_EQ(result.phoneticOverrides[2].wordIndex, 2);
}

TEST(SSMLTagParserTest, TagsLastFirstWithByteRanges) {
    const std::string text = "\u00e9 <sub alias='b'>B</sub> <phoneme ph='p' alphabet=\"x-sampa\">P</phoneme>";
    const std::vector<SSMLParsedTag> tags = SSMLTagParser::parse(text);
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(std::get<SSMLParsedTag::Phoneme>(tags[0].type), (SSMLParsedTag::Phoneme{"x-sampa", "p", "P"}));
    EXPECT_EQ(text.substr(tags[0].start, tags[0].end - tags[0].start),
              "<phoneme ph='p' alphabet=\"x-sampa\">P</phoneme>");
    EXPECT_EQ(std::get<SSMLParsedTag::Sub>(tags[1].type), (SSMLParsedTag::Sub{"b", "B"}));
    EXPECT_EQ(tags[1].start, 3u);
}

TEST(SSMLTagParserTest, ByteRangesFitTheTextAsGivenWhenItIsNotValidUtf8) {
    // A lone byte, a cut sequence, an overlong form and a surrogate: each is one U+FFFD in the parsed copy.
    for (const std::string bad : {"\xff", "\xe2\x82", "\xc0\xaf", "\xed\xa0\x80", "\xf0\x9f\x98"}) {
        const std::string sub = "<sub alias='b'>B</sub>";
        const std::string phoneme = "<phoneme ph='p'>P</phoneme>";
        const std::string text = bad + " " + sub + bad + "\u00e9" + phoneme + bad;
        const std::vector<SSMLParsedTag> tags = SSMLTagParser::parse(text);
        ASSERT_EQ(tags.size(), 2u);
        EXPECT_EQ(text.substr(tags[0].start, tags[0].end - tags[0].start), phoneme);
        EXPECT_EQ(text.substr(tags[1].start, tags[1].end - tags[1].start), sub);
    }
}

// The parser tries each element pattern only where its element can close; it must find what a plain
// scan of the whole text with each pattern finds. Random texts from pieces that open, close or break
// elements, in several letter cases, with stray "<" and ">".
TEST(SSMLTagParserTest, FindsWhatAPlainScanOfEachPatternFinds) {
    const TtsPattern elements[] = {
        TtsPattern(u"<phoneme\\s+([^>]+)>([^<]*)</phoneme>", UREGEX_CASE_INSENSITIVE),
        TtsPattern(u"<sub\\s+([^>]+)>([^<]*)</sub>", UREGEX_CASE_INSENSITIVE),
        TtsPattern(u"<say-as\\s+([^>]+)>([^<]*)</say-as>", UREGEX_CASE_INSENSITIVE)};
    const TtsPattern required[] = {
        TtsPattern(u"\\bph\\s*=\\s*[\"']([^\"']*)[\"']", UREGEX_CASE_INSENSITIVE),
        TtsPattern(u"\\balias\\s*=\\s*[\"']([^\"']*)[\"']", UREGEX_CASE_INSENSITIVE),
        TtsPattern(u"\\binterpret-as\\s*=\\s*[\"']([^\"']*)[\"']", UREGEX_CASE_INSENSITIVE)};
    const std::vector<std::string> pieces = {"<phoneme ph='p'>",
                                             "</phoneme>",
                                             "<PHONEME x ",
                                             "</Phoneme>",
                                             "<sub alias='a'>",
                                             "</sub>",
                                             "<Sub ",
                                             "</SUB>",
                                             "<say-as interpret-as='cardinal'>",
                                             "</say-as>",
                                             "<SAY-AS ",
                                             "</say-As>",
                                             "<",
                                             ">",
                                             "w",
                                             " ",
                                             "\u00e9",
                                             "<\u017fub alias='s'>",
                                             "<sub>",
                                             "'>"};
    std::mt19937 random(131);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int count = 1 + static_cast<int>(random() % 14);
        for (int i = 0; i < count; ++i)
            text += pieces[random() % pieces.size()];
        const icu::UnicodeString unicode = platform::text::UnicodeText::fromUtf8(text);
        std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> expected;
        for (std::size_t kind = 0; kind < 3; ++kind)
            for (const TtsPatternMatch &match : elements[kind].matches(unicode)) {
                TtsPatternMatch attribute;
                if (required[kind].firstMatch(match.group(unicode, 1), attribute))
                    expected.emplace_back(kind, match.start(), match.end());
            }
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto &a, const auto &b) { return std::get<1>(a) > std::get<1>(b); });
        std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> found;
        for (const SSMLParsedTag &tag : SSMLTagParser::parseUtf16(unicode))
            found.emplace_back(tag.type.index(), tag.start, tag.end);
        ASSERT_EQ(found, expected) << text;
    }
}

TEST(TtsTextConcurrencyTest, EightThreadsAgreeWithOne) {
    const std::vector<std::string> inputs = {
        "At 3:30 pm on the 21st, (ii) the 1990s cost 3.14 and 2005 items (iv).",
        "I. First\nII. Second 007 and 12345",
    };
    const std::string ssml =
        "Say <phoneme ph='t ə'>to</phoneme> <say-as interpret-as='date'>12/25/2024</say-as>";
    std::vector<std::string> expected;
    for (const std::string &input : inputs)
        expected.push_back(EnglishTextNormalizer::normalizeForFrontend(input));
    const std::string expectedSsml = SSMLProcessor::process(ssml).text;
    const std::string expectedSayAs = SayAsInterpreter::interpret("1234", "ordinal");
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                for (std::size_t i = 0; i < inputs.size(); ++i)
                    mismatches[static_cast<std::size_t>(t)] +=
                        EnglishTextNormalizer::normalizeForFrontend(inputs[i]) != expected[i];
                mismatches[static_cast<std::size_t>(t)] += SSMLProcessor::process(ssml).text != expectedSsml;
                mismatches[static_cast<std::size_t>(t)] +=
                    SayAsInterpreter::interpret("1234", "ordinal") != expectedSayAs;
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    for (int count : mismatches)
        EXPECT_EQ(count, 0);
}

} // namespace
} // namespace DuzezorEduzu
