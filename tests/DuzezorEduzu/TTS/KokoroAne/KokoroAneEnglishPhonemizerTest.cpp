#include "DuzezorEduzu/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"

#include "tests/support/LogCapture.h"
#include "tests/support/RecordedOutputs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace DuzezorEduzu {
namespace {

using PhonemeSymbols = std::vector<std::string>;

// Answers "<key>" for every key, except the keys it is told to leave unanswered or to fail on;
// records each call.
class RecordingFallback {
public:
    std::set<std::string> unanswered;
    std::string failOn;

    KokoroAneEnglishPhonemizer::Fallback function() {
        return [this](const std::string &key) -> std::optional<PhonemeSymbols> {
            {
                std::lock_guard lock(mutex_);
                calls_.push_back(key);
            }
            if (key == failOn)
                throw std::runtime_error("model broke");
            if (unanswered.count(key))
                return std::nullopt;
            return PhonemeSymbols{"<", key, ">"};
        };
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

KokoroAneEnglishPhonemizer::PhonemeLexicon lowerLexicon() {
    return {
        {"hello", {"h", "ə", "l", "ˈO"}},
        {"world", {"w", "ˈɜ", "r", "l", "d"}},
        {"don't", {"d", "ˈO", "n", "t"}},
        {"dogs", {"d", "ˈɔ", "ɡ", "z"}},
        {"'twas", {"t", "w", "ˈʌ", "z"}},
        {"'em", {"ə", "m"}},
        {"ai", {"ˈI"}},
        {"us", {"ˈʌ", "s"}},
        {"nasa", {"n", "ˈæ", "s", "ə"}},
        {"john", {"ʤ", "ˈɑ", "n"}},
        {"cat", {"k", "ˈæ", "t"}},
        {"bus", {"b", "ˈʌ", "s"}},
        {"bee", {"b", "ˈi"}},
        {"judge", {"ʤ", "ˈʌ", "ʤ"}},
        {"well", {"w", "ˈɛ", "l"}},
        {"known", {"n", "ˈO", "n"}},
        {"mother-in-law", {"m", "ˈʌ", "ð", "ə", "ɹ", "ɪ", "n", "l", "ɔ"}},
        {"a", {"ə"}},
        {"b", {"b", "ˈi"}},
        {"x", {"ˈɛ", "k", "s"}},
        {"emptied", {"ɛ", "m", "p", "t", "i", "d"}},
    };
}

KokoroAneEnglishPhonemizer::PhonemeLexicon letterLexicon(const std::string &without = "") {
    KokoroAneEnglishPhonemizer::PhonemeLexicon letters;
    const std::map<std::string, PhonemeSymbols> names{
        {"A", {"ˈA"}},      {"B", {"b", "ˈi"}},         {"C", {"s", "ˈi"}}, {"D", {"d", "ˈi"}},
        {"E", {"ˈi"}},      {"F", {"ˈɛ", "f"}},         {"I", {"ˈI"}},      {"S", {"ˈɛ", "s"}},
        {"U", {"j", "ˈu"}}, {"John", {"ʤ", "ˈɑ", "n"}}, {"Emptied", {}},
    };
    for (const auto &[key, value] : names)
        if (key != without)
            letters.insertOrAssign(key, value);
    return letters;
}

KokoroAneEnglishPhonemizer makePhonemizer(CanonicalStringSet punctuation = {},
                                          CanonicalStringMap<std::string> custom = {},
                                          const std::string &missingLetter = "") {
    return KokoroAneEnglishPhonemizer{lowerLexicon(), letterLexicon(missingLetter), std::move(custom),
                                      std::move(punctuation)};
}

struct PhonemizeRow {
    const char *text;
    const char *expected;
    std::vector<std::string> fallbackCalls;
};

void expectRows(const KokoroAneEnglishPhonemizer &phonemizer, const std::vector<PhonemizeRow> &rows) {
    for (const auto &row : rows) {
        RecordingFallback fallback;
        fallback.unanswered = {"zzz"};
        EXPECT_EQ(phonemizer.phonemize(row.text, fallback.function()), row.expected) << row.text;
        EXPECT_EQ(fallback.calls(), row.fallbackCalls) << row.text;
    }
}

TEST(KokoroAneEnglishPhonemizerTest, PunctuationAttachesToTheWordBefore) {
    expectRows(makePhonemizer({",", "!", "\u201c", "(", "'"}),
               {
                   {"Hello, world!", "həlˈO, wˈɜrld!", {}},
                   {"\u201cHello world", "\u201c həlˈO wˈɜrld", {}}, // an opening mark first is a piece
                   {"hello (world", "həlˈO( wˈɜrld", {}},            // after a word it sticks to that word
                   {"hello!!, world", "həlˈO!!, wˈɜrld", {}},
                   {"a,b", "ə, bˈi", {}},
                   {"dogs'", "dˈɔɡz'", {}},
                   {"hello ; world", "həlˈO wˈɜrld", {}}, // not allowed: dropped
               });
    expectRows(makePhonemizer(), {
                                     {"Hello, world!", "həlˈO wˈɜrld", {}},
                                     {"dogs'", "dˈɔɡz", {}},
                                 });
}

TEST(KokoroAneEnglishPhonemizerTest, ApostrophesAndWordSplitting) {
    using P = KokoroAneEnglishPhonemizer;
    EXPECT_EQ(P::splitWords("don't"), (std::vector<std::string>{"don't"}));
    EXPECT_EQ(P::splitWords(P::normalizeApostrophes("don\u2019t")), (std::vector<std::string>{"don't"}));
    EXPECT_EQ(P::normalizeApostrophes("\u2018a\u02bc\u2019"), "'a''");
    EXPECT_EQ(P::splitWords("dogs' "), (std::vector<std::string>{"dogs", "'"}));
    EXPECT_EQ(P::splitWords("'Twas 'em"), (std::vector<std::string>{"'Twas", "'em"}));
    EXPECT_EQ(P::splitWords("'hello"), (std::vector<std::string>{"'", "hello"}));
    // The longest known word, one letter more, a mark on its last letter, and the same in a text whose
    // characters need the full segmentation.
    EXPECT_EQ(P::splitWords("'Twere 'tweres 'em\u0301"),
              (std::vector<std::string>{"'Twere", "'", "tweres", "'", "em\u0301"}));
    EXPECT_EQ(P::splitWords("caf\u00e9 'til 'tilt 'cause\u0301"),
              (std::vector<std::string>{"caf\u00e9", "'til", "'", "tilt", "'", "cause\u0301"}));
    EXPECT_EQ(P::splitWords("'Twasn't"),
              (std::vector<std::string>{"'", "Twasn't"})); // the letter run decides
    EXPECT_EQ(P::splitWords("a,b well-known 42\tx"),
              (std::vector<std::string>{"a", ",", "b", "well-known", "42", "x"}));
    EXPECT_EQ(P::splitWords("cafe\u0301!"), (std::vector<std::string>{"cafe\u0301", "!"}));

    EXPECT_EQ(P::normalizeKey("U.S."), "us");
    EXPECT_EQ(P::normalizeKey("Mother-in-law"), "motherinlaw");
    EXPECT_EQ(P::normalizeKey("Don't"), "don't");
    EXPECT_EQ(P::normalizeKey("Nai\u0308ve\u00bd3"), "nai\u0308ve3"); // marks kept; only Nd digits

    expectRows(makePhonemizer(), {
                                     {"don\u2019t", "dˈOnt", {}},
                                     {"don't", "dˈOnt", {}},
                                     {"'Twas", "twˈʌz", {}},
                                     {"'em", "əm", {}},
                                     {"'hello", "həlˈO", {}},
                                 });
}

TEST(KokoroAneEnglishPhonemizerTest, LetterNamesInitialismsAndOverrides) {
    expectRows(makePhonemizer(), {
                                     {"AI", "ˈA ˈI", {}}, // overrides beat the lexicons' ai and us
                                     {"US", "jˈu ˈɛs", {}},
                                     {"Ai", "ˈI", {}},
                                     {"us", "ˈʌs", {}},
                                     {"FBI", "ˈɛf bˈi ˈI", {}},
                                     {"NASA", "nˈæsə", {}},
                                     {"ABCDEF", "<abcdef>", {"abcdef"}},
                                     {"Fbi", "<fbi>", {"fbi"}},
                                 });
}

TEST(KokoroAneEnglishPhonemizerTest, AMissingCapitalLogsOnlyForOverrides) {
    const auto phonemizer = makePhonemizer({}, {}, "I");
    test_support::LogCapture log("KokoroAneEnglishPhonemizer");
    RecordingFallback fallback;
    EXPECT_EQ(phonemizer.phonemize("AI", fallback.function()), "ˈI"); // the lexicon's ai
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Letter-name override 'AI' unspellable (missing per-letter lexicon entries); "
                               "falling back to the bundled pronunciation"}));
    EXPECT_TRUE(log.hasAt(AppLogger::systemLogType(AppLogger::Level::warning), log.lines().front()));
    log.clear();
    EXPECT_EQ(phonemizer.phonemize("FBI", fallback.function()), "<fbi>");
    EXPECT_TRUE(log.lines().empty());
}

TEST(KokoroAneEnglishPhonemizerTest, Possessives) {
    expectRows(makePhonemizer(), {
                                     {"John's", "ʤˈɑnz", {}},
                                     {"JOHN'S", "ʤˈɑnz", {}},
                                     {"cat's", "kˈæts", {}},
                                     {"bus's", "bˈʌsᵻz", {}},
                                     {"judge's", "ʤˈʌʤᵻz", {}},
                                     {"bee's", "bˈiz", {}},
                                     {"x's", "ˈɛksᵻz", {}},
                                     // The stem never reaches the fallback; the whole key does.
                                     {"xyzzy's", "<xyzzy's>", {"xyzzy's"}},
                                     {"mother-in-law's", "mˈʌðəɹɪnlɔz", {}},
                                 });
    const auto phonemizer = makePhonemizer();
    RecordingFallback fallback;
    EXPECT_EQ(phonemizer.resolvePossessive("'s", "'s", fallback.function()), std::nullopt);
    EXPECT_EQ(phonemizer.resolvePossessive("x''s", "x''s", fallback.function()), std::nullopt);
    EXPECT_TRUE(fallback.calls().empty());
    EXPECT_EQ(KokoroAneEnglishPhonemizer::possessiveSuffix("bˈɑθ"), "s");
    EXPECT_EQ(KokoroAneEnglishPhonemizer::possessiveSuffix("ɹˈuʒ"), "ᵻz");
    EXPECT_EQ(KokoroAneEnglishPhonemizer::possessiveSuffix("kˈæt\u0303"), "z"); // a mark on the last letter
}

// Possessives on possessives: each "'s" adds its suffix to the stem read so far, and a stem read as
// nothing gives the whole word to the fallback.
TEST(KokoroAneEnglishPhonemizerTest, StackedPossessives) {
    expectRows(makePhonemizer(), {
                                     {"cat's's", "kˈætsᵻz", {}},
                                     {"bee's's's", "bˈizᵻzᵻz", {}},
                                     {"John's'S", "ʤˈɑnzᵻz", {}},
                                     {"xyzzy's's", "<xyzzy's's>", {"xyzzy's's"}},
                                     {"well-known's's", "wˈɛl nˈOnzᵻz", {}},
                                     // The first part reaches the fallback only for the word as given.
                                     {"zzz-cat's's", "<zzzcat's's>", {"zzz", "zzzcat's's"}},
                                 });
}

// A word of 20,000 "'s" once took one nested call each and ended the process; each level also scanned
// the whole word again. It is read in one pass, hyphenated or not.
TEST(KokoroAneEnglishPhonemizerTest, ThousandsOfPossessivesOnOneWord) {
    std::string suffixes, spoken;
    for (int i = 0; i < 20000; ++i) {
        suffixes += "'s";
        spoken += i == 0 ? "s" : "ᵻz";
    }
    expectRows(makePhonemizer(), {
                                     {("cat" + suffixes).c_str(), ("kˈæt" + spoken).c_str(), {}},
                                     {("well-cat" + suffixes).c_str(), ("wˈɛl kˈæt" + spoken).c_str(), {}},
                                 });
    const auto phonemizer = makePhonemizer();
    RecordingFallback fallback;
    fallback.unanswered = {"zzz"};
    std::string key = "zzzcat";
    for (int i = 0; i < 20000; ++i)
        key += "'s";
    EXPECT_EQ(phonemizer.phonemize("zzz-cat" + suffixes, fallback.function()), "<" + key + ">");
    EXPECT_EQ(fallback.calls(), (std::vector<std::string>{"zzz", key}));
}

TEST(KokoroAneEnglishPhonemizerTest, HyphenatedCompounds) {
    expectRows(makePhonemizer(), {
                                     {"well-known", "wˈɛl nˈOn", {}},
                                     {"hello --", "həlˈO", {}}, // hyphens only: nothing, no fallback
                                 });
    auto withWhole = makePhonemizer();
    withWhole.wordToPhonemes.insertOrAssign("well-known", {"W", "K"});
    expectRows(withWhole, {{"well-known", "WK", {}}});

    // A part that still yields nothing gives the compound up; the fallback gets the whole key.
    const auto phonemizer = makePhonemizer();
    RecordingFallback fallback;
    fallback.unanswered = {"zzz"};
    EXPECT_EQ(phonemizer.phonemize("well-zzz", fallback.function()), "<wellzzz>");
    EXPECT_EQ(fallback.calls(), (std::vector<std::string>{"zzz", "wellzzz"}));
}

TEST(KokoroAneEnglishPhonemizerTest, CustomLexiconAndEmptiedEntries) {
    expectRows(makePhonemizer({}, {{"AI", "ˌeɪˈaɪ"}, {"hello", ""}}),
               {
                   {"AI", "ˌeɪˈaɪ", {}},
                   {"hello world", " wˈɜrld", {}}, // the empty value still takes its place
                   {"HELLO world", " wˈɜrld", {}}, // found by its key
               });
    // The case-sensitive hit with an emptied list ends the lookup: the lower-case entry is not tried.
    expectRows(makePhonemizer(), {{"Emptied", "<emptied>", {"emptied"}}});
}

TEST(KokoroAneEnglishPhonemizerTest, FailuresAndWarnings) {
    const auto phonemizer = makePhonemizer();
    RecordingFallback fallback;
    for (const char *text : {"", " \n\t\u00a0"}) {
        try {
            phonemizer.phonemize(text, fallback.function());
            ADD_FAILURE() << "no failure for '" << text << "'";
        } catch (const KokoroAneError &e) {
            EXPECT_STREQ(e.what(), "KokoroAne input processing failed: (empty input)");
        }
    }
    fallback.unanswered = {"zzz"};
    test_support::LogCapture log("KokoroAneEnglishPhonemizer");
    try {
        phonemizer.phonemize("  zzz ; -- ", fallback.function());
        ADD_FAILURE() << "no failure";
    } catch (const KokoroAneError &e) {
        EXPECT_STREQ(e.what(),
                     "KokoroAne input processing failed: produced no phonemes for input 'zzz ; --'");
    }
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"G2P returned nil for word 'zzz' \u2014 skipping"}));

    log.clear();
    RecordingFallback failing;
    failing.failOn = "boom";
    EXPECT_THROW(
        {
            try {
                phonemizer.phonemize("hello world hello world boom hello", failing.function());
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), "model broke");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(failing.calls(), (std::vector<std::string>{"boom"}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"G2P failed on word 'boom': model broke"}));

    // A compound part that fails ends the whole call the same way.
    log.clear();
    EXPECT_THROW(phonemizer.phonemize("well-boom", failing.function()), std::runtime_error);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"G2P failed on word 'boom': model broke"}));
}

TEST(KokoroAneEnglishPhonemizerTest, OneCallNeverHasTwoFallbackRequestsInFlight) {
    const auto phonemizer = makePhonemizer({","});
    std::atomic<int> inFlight{0};
    std::atomic<int> most{0};
    const KokoroAneEnglishPhonemizer::Fallback fallback =
        [&](const std::string &key) -> std::optional<PhonemeSymbols> {
        const int now = ++inFlight;
        most = std::max(most.load(), now);
        std::this_thread::yield();
        --inFlight;
        return PhonemeSymbols{key};
    };
    EXPECT_EQ(phonemizer.phonemize("qa qb-qc, qd's qe", fallback), "qa qb qc, qd's qe");
    EXPECT_EQ(most.load(), 1);
}

// Generated sentences (lexicon words, capitals, possessives, compounds, initialisms, smart
// apostrophes, unknown words, punctuation, odd blanks) against the phonemes recorded before the word
// loop was rewritten for speed; "<error: ...>" stands for a failure and its text.
TEST(KokoroAneEnglishPhonemizerTest, RecordedSentencesComeBackByteForByte) {
    const auto rows = test_support::readRecordedRows("tests/DuzezorEduzu/TTS/tables/english_recorded.tsv");
    ASSERT_GE(rows.size(), 200u) << "the table is read through HARKENER_SOURCE_DIR";
    const auto phonemizer = makePhonemizer({",", "!", "\u201c", "(", "'", "."}, {{"OK", "ˌOkˈA"}});
    // Every key without a "z" gets an answer.
    const KokoroAneEnglishPhonemizer::Fallback fallback =
        [](const std::string &key) -> std::optional<PhonemeSymbols> {
        if (key.find('z') != std::string::npos)
            return std::nullopt;
        return PhonemeSymbols{"<", key, ">"};
    };
    auto phonemized = [&](const std::string &text) -> std::string {
        try {
            return phonemizer.phonemize(text, fallback);
        } catch (const std::exception &e) {
            return std::string("<error: ") + e.what() + ">";
        }
    };
    for (const auto &row : rows) {
        ASSERT_EQ(row.size(), 2u);
        EXPECT_EQ(phonemized(row[0]), row[1]) << row[0];
    }
}

TEST(KokoroAneEnglishPhonemizerTest, EightThreadsGiveTheOneThreadResults) {
    const auto phonemizer = makePhonemizer({",", "!"});
    const std::vector<std::string> texts{"Hello, world!", "AI and FBI's", "well-known xyzzy's",
                                         "don\u2019t NASA", "John's cat's bus's"};
    auto run = [&](const std::string &text) {
        RecordingFallback fallback;
        return phonemizer.phonemize(text, fallback.function());
    };
    std::vector<std::string> expected;
    for (const auto &text : texts)
        expected.push_back(run(text));
    std::vector<std::vector<std::string>> results(8);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                for (int round = 0; round < 50; ++round)
                    for (const auto &text : texts)
                        results[t].push_back(run(text));
            });
    }
    for (const auto &perThread : results)
        for (std::size_t i = 0; i < perThread.size(); ++i)
            ASSERT_EQ(perThread[i], expected[i % texts.size()]);
}

} // namespace
} // namespace DuzezorEduzu
