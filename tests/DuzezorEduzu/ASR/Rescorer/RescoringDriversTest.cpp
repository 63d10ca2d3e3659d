#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/BKTree/BKTree.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"
#include "tests/DuzezorEduzu/ASR/Rescorer/RescoringRun.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordedOutputs.h"

namespace DuzezorEduzu {
namespace {

using namespace rescoring_run;
using Origin = VocabularyRescorer::CandidateOrigin;

// Every candidate a term-centric run evaluates for `transcript`, with a run threshold of 0.5.
VocabularyRescorer::CandidateEvidenceOutput driversEvaluate(const VocabularyRescorer &rescorer,
                                                            const std::string &transcript,
                                                            float minSimilarity = 0.5f) {
    return rescorer.ctcTokenEvaluateCandidates(transcript, evenlyTimed(transcript), silentMatrix(6.0),
                                               frameSeconds, 3.0f, 0.5, minSimilarity);
}

TEST(RescoringDriversTest, PreludeReturnsTheTranscriptUntouchedWithoutWordsOrFrames) {
    const RescoringRun run;
    const auto rescorer = run.rescorer({{"Kubernetes"}});
    const std::string spaced = "  cooper   net ease ";
    for (const auto &[tokens, frames] :
         std::vector<std::pair<std::vector<TokenTiming>, CtcKeywordSpotter::LogProbMatrix>>{
             {{}, silentMatrix(2.0)}, {evenlyTimed(spaced), {}}}) {
        const auto output = rescorer.ctcTokenRescore(spaced, tokens, frames, frameSeconds, 3.0f, 0.5, 0.5f);
        EXPECT_EQ(output.text, spaced);
        EXPECT_TRUE(output.replacements.empty());
        EXPECT_FALSE(output.wasModified);
        EXPECT_TRUE(output.detectedTerms.empty());
    }
    const auto report =
        rescorer.ctcTokenEvaluateCandidates(spaced, evenlyTimed(spaced), {}, frameSeconds, 3.0f, 0.5, 0.5f);
    EXPECT_EQ(report.baseText, spaced);
    EXPECT_EQ(report.baseWords, (std::vector<std::string>{"cooper", "net", "ease"}));
    EXPECT_TRUE(report.candidates.empty());
    // Past the prelude the words are joined again with single spaces, even when nothing changes.
    const auto rejoined = rescorer.ctcTokenRescore(spaced, evenlyTimed(spaced), silentMatrix(3.0),
                                                   frameSeconds, 3.0f, 0.5, 0.99f);
    EXPECT_EQ(rejoined.text, "cooper net ease");
    EXPECT_FALSE(rejoined.wasModified);
}

TEST(RescoringDriversTest, StopwordTables) {
    EXPECT_EQ(VocabularyRescorer::stopwords().size(), 122u);
    EXPECT_EQ(VocabularyRescorer::multiWordStopwords().size(), 83u);
    for (const char *word : {"a", "could", "i", "why", "the", "in"})
        EXPECT_EQ(VocabularyRescorer::multiWordStopwords().count(word), 1u) << word;
    for (const char *word : {"go", "thought", "just", "last", "new"}) {
        EXPECT_EQ(VocabularyRescorer::stopwords().count(word), 1u) << word;
        EXPECT_EQ(VocabularyRescorer::multiWordStopwords().count(word), 0u) << word;
    }
}

TEST(RescoringDriversTest, WordsThatAlreadySpellATermAreLeftAlone) {
    const RescoringRun run;
    const auto rescorer =
        run.rescorer({{"Kubernetes"}, {"Postgres", std::vector<std::string>{"postgre"}}, {"Hyper Loop"}});
    const auto phrases = phrasesOf(driversEvaluate(rescorer, "kubernetes postgre hyper loop"));
    // The term itself is never proposed, for single words and spans alike; another term's text is never
    // proposed for a term; a word equal to the term's own alias still is.
    EXPECT_FALSE(holdsPhrase(phrases, "kubernetes"));
    EXPECT_FALSE(holdsPhrase(phrases, "hyper loop"));
    const auto output = driversEvaluate(rescorer, "kubernetes postgre hyper loop");
    bool aliasProposed = false;
    for (const auto &candidate : output.candidates) {
        EXPECT_FALSE(candidate.basePhrase == "postgre" && candidate.canonicalTerm != "Postgres")
            << candidate.canonicalTerm;
        if (candidate.basePhrase == "postgre" && candidate.canonicalTerm == "Postgres") {
            aliasProposed = true;
            EXPECT_EQ(candidate.matchedAlias, "postgre");
            EXPECT_FLOAT_EQ(candidate.similarity, 1.0f);
            EXPECT_EQ(candidate.origin, Origin::termCentricSingleWord);
        }
    }
    EXPECT_TRUE(aliasProposed);
}

TEST(RescoringDriversTest, AcceptanceGates) {
    struct DriversGateCase {
        std::string label;
        TermSpec term;
        std::string transcript;
        std::string phrase;
        bool proposed;
        float minSimilarity = 0.5f;
    };
    const std::vector<DriversGateCase> cases{
        // A single stopword is never replaced, whatever its similarity.
        {"stopword", {"Thex"}, "the", "the", false},
        {"not a stopword", {"Thex"}, "tho", "tho", true},
        // A compound holding a multi-word stopword needs 0.85 ("kuberinnetes" is 0.83).
        {"compound with stopword", {"Kubernetes"}, "kuber in netes", "kuber in netes", false},
        {"compound without stopword", {"Kubernetes"}, "kuber ix netes", "kuber ix netes", true},
        // Spans need 0.55 even when the run's threshold is 0.5: 0.545 fails, 0.6 passes.
        {"span under 0.55", {"Hyper Loop"}, "hyper xxxxx", "hyper xxxxx", false},
        {"span at 0.6", {"Hyper Loop"}, "hyper xxxx", "hyper xxxx", true},
        // A term's own threshold holds for single words and spans alike.
        {"own threshold, word at 0.6", {"Kubernetes", std::nullopt, 0.7f}, "kubernxxxx", "kubernxxxx", false},
        {"own threshold, word at 0.8", {"Kubernetes", std::nullopt, 0.7f}, "kubernetxx", "kubernetxx", true},
        {"own threshold, span at 0.6", {"Hyper Loop", std::nullopt, 0.7f}, "hyper xxxx", "hyper xxxx", false},
        {"own threshold, span at 0.7", {"Hyper Loop", std::nullopt, 0.7f}, "hyper lxxx", "hyper lxxx", true},
        // Terms of three characters never compound; of seven never into three words.
        {"three characters", {"Kaf"}, "ka f", "ka f", false},
        {"four characters", {"Kafk"}, "ka fk", "ka fk", true},
        {"seven characters, three words", {"Postgre"}, "pos tg re", "pos tg re", false},
        {"seven characters, two words", {"Postgre"}, "pos tg re", "pos tg", true},
        {"eight characters, three words", {"Postgres"}, "pos tg res", "pos tg res", true},
    };
    const RescoringRun run;
    for (const DriversGateCase &c : cases) {
        const auto phrases =
            phrasesOf(driversEvaluate(run.rescorer({c.term}), c.transcript, c.minSimilarity));
        EXPECT_EQ(holdsPhrase(phrases, c.phrase), c.proposed) << c.label;
    }
    EXPECT_NEAR(VocabularyRescorer::stringSimilarity("kuberinnetes", "kubernetes"), 0.833f, 0.001f);
    EXPECT_NEAR(VocabularyRescorer::stringSimilarity("hyper xxxxx", "hyper loop"), 0.545f, 0.001f);
}

TEST(RescoringDriversTest, MultiWordSpanLengthsFollowTheTermsWordCounts) {
    struct DriversSpanCase {
        std::string term;
        std::string transcript;
        std::set<int> lengths;
    };
    const std::vector<DriversSpanCase> cases{
        // A 4-word span ("alpha be t a", 0.83) would pass, but a two-word term only tries 2 and 3 words.
        {"alpha beta", "alpha be t a", {2, 3}},
        // "alpha beta" alone (0.63) would pass too, but a three-word term starts at three words.
        {"alpha beta gamma", "alpha beta gamx delta", {3, 4}},
        {"alpha beta gamma delta epsilon", "alpha beta gamma delta epsilox", {}},
    };
    const RescoringRun run;
    for (const DriversSpanCase &c : cases) {
        std::set<int> lengths;
        for (const auto &candidate : driversEvaluate(run.rescorer({{c.term}}), c.transcript).candidates)
            if (candidate.origin == Origin::termCentricMultiWord)
                lengths.insert(candidate.wordRange.second - candidate.wordRange.first);
        EXPECT_EQ(lengths, c.lengths) << c.term;
    }
}

TEST(RescoringDriversTest, SpotterRescueOnlyForTenTermsOrFewer) {
    const RescoringRun run;
    const std::string transcript = "we deploy on cooper net ease";
    auto matrix = silentMatrix(4.0);
    hear(matrix, 1.6, 2.8, run.encode("Kubernetes"));
    for (const auto &[termCount, rescued] : std::vector<std::pair<int, bool>>{{10, true}, {11, false}}) {
        std::vector<TermSpec> terms{{"Kubernetes"}};
        for (int i = 1; i < termCount; ++i)
            terms.push_back({std::string("zyxw") + static_cast<char>('a' + i)});
        const auto output = run.rescorer(terms, configWithRescue(true))
                                .ctcTokenEvaluateCandidates(transcript, evenlyTimed(transcript), matrix,
                                                            frameSeconds, 3.0f, 0.5, 0.5f);
        EXPECT_EQ(holdsPhrase(phrasesOf(output, Origin::spotterRescue), "cooper net ease"), rescued)
            << termCount;
    }
    // The switch turns it off whatever the size.
    const auto off = run.rescorer({{"Kubernetes"}}, configWithRescue(false))
                         .ctcTokenEvaluateCandidates(transcript, evenlyTimed(transcript), matrix,
                                                     frameSeconds, 3.0f, 0.5, 0.5f);
    EXPECT_TRUE(phrasesOf(off, Origin::spotterRescue).empty());
}

TEST(RescoringDriversTest, WordCentricCandidatesCarryNoAlias) {
    const RescoringRun run;
    const auto plain = run.rescorer({{"Postgres", std::vector<std::string>{"postgrez"}}});
    const auto wordCentric = plain.withBKTree(BKTree(plain.vocabulary().terms));
    const auto termCentric = driversEvaluate(plain, "we use postgrez");
    const auto byWord = driversEvaluate(wordCentric, "we use postgrez");
    ASSERT_TRUE(holdsPhrase(phrasesOf(termCentric, Origin::termCentricSingleWord), "postgrez"));
    ASSERT_TRUE(holdsPhrase(phrasesOf(byWord, Origin::wordCentric), "postgrez"));
    for (const auto &candidate : termCentric.candidates) {
        if (candidate.basePhrase == "postgrez") {
            EXPECT_EQ(candidate.matchedAlias, "postgrez");
        }
    }
    for (const auto &candidate : byWord.candidates) {
        EXPECT_EQ(candidate.origin, Origin::wordCentric);
        EXPECT_FALSE(candidate.matchedAlias.has_value());
    }
    // Word by word, the same gates: no single stopword, spans need 0.55.
    const auto stop =
        driversEvaluate(run.rescorer({{"Thex"}}).withBKTree(BKTree({run.term({"Thex"})})), "the thes");
    EXPECT_EQ(phrasesOf(stop), std::vector<std::string>{"thes"});
}

TEST(RescoringDriversTest, ANaNThresholdIsRefusedByBothEntries) {
    const RescoringRun run;
    const auto termCentric = run.rescorer({{"Kubernetes"}, {"Hyper Loop"}});
    const auto wordCentric = termCentric.withBKTree(BKTree(termCentric.vocabulary().terms));
    const std::string transcript = "we run cooper net ease on hyper loup";
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const VocabularyRescorer *rescorer : {&termCentric, &wordCentric}) {
        const auto message = [&](auto call) {
            try {
                call();
            } catch (const std::invalid_argument &error) {
                return std::string(error.what());
            }
            return std::string("accepted");
        };
        for (const std::string &refusal : {message([&] {
                                               rescorer->ctcTokenRescore(transcript, evenlyTimed(transcript),
                                                                         silentMatrix(4.0), frameSeconds,
                                                                         3.0f, 0.5, nan);
                                           }),
                                           message([&] { driversEvaluate(*rescorer, transcript, nan); })}) {
            EXPECT_NE(refusal.find("minSimilarity is nan"), std::string::npos) << refusal;
        }
        // The edges of the range are numbers like any other.
        for (float threshold : {0.0f, 1.0f})
            EXPECT_NO_THROW(driversEvaluate(*rescorer, transcript, threshold));
    }
}

// A frame duration of 0, below 0 or not a number was refused only when the spotter rescue ran, and
// otherwise gave an unchanged text; a margin that is not finite gave no correction at all. Both entries
// now refuse them, naming the value, whichever driver and rescue setting runs.
TEST(RescoringDriversTest, RunNumbersWithoutMeaningAreRefusedByBothEntries) {
    const RescoringRun run;
    const std::string transcript = "we deploy on cooper net ease";
    auto matrix = silentMatrix(4.0);
    hear(matrix, 1.6, 2.8, run.encode("Kubernetes"));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double frameDuration, margin;
        std::string named;
    } cases[] = {
        {0.0, 0.5, "frameDuration is 0"},
        {-0.04, 0.5, "frameDuration is -0.04"},
        {nan, 0.5, "frameDuration is nan"},
        {inf, 0.5, "frameDuration is inf"},
        {frameSeconds, nan, "marginSeconds is nan"},
        {frameSeconds, inf, "marginSeconds is inf"},
        {frameSeconds, -inf, "marginSeconds is -inf"},
    };
    for (const bool rescue : {false, true}) {
        const auto termCentric = run.rescorer({{"Kubernetes"}}, configWithRescue(rescue));
        const auto wordCentric = termCentric.withBKTree(BKTree(termCentric.vocabulary().terms));
        for (const VocabularyRescorer *rescorer : {&termCentric, &wordCentric}) {
            // The same run with sound numbers goes through, a margin of 0 too.
            EXPECT_NO_THROW(rescorer->ctcTokenRescore(transcript, evenlyTimed(transcript), matrix,
                                                      frameSeconds, 3.0f, 0.5, 0.5f));
            EXPECT_NO_THROW(rescorer->ctcTokenEvaluateCandidates(transcript, evenlyTimed(transcript), matrix,
                                                                 frameSeconds, 3.0f, 0.0, 0.5f));
            for (const auto &c : cases) {
                SCOPED_TRACE(c.named + (rescue ? ", rescue on" : ", rescue off") +
                             (rescorer->useBKTree() ? ", word-centric" : ", term-centric"));
                const auto refusal = [&](auto call) {
                    try {
                        call();
                    } catch (const std::invalid_argument &error) {
                        return std::string(error.what());
                    }
                    return std::string("accepted");
                };
                for (const std::string &message :
                     {refusal([&] {
                          rescorer->ctcTokenRescore(transcript, evenlyTimed(transcript), matrix,
                                                    c.frameDuration, 3.0f, c.margin, 0.5f);
                      }),
                      refusal([&] {
                          rescorer->ctcTokenEvaluateCandidates(transcript, evenlyTimed(transcript), matrix,
                                                               c.frameDuration, 3.0f, c.margin, 0.5f);
                      })})
                    EXPECT_NE(message.find("VocabularyRescorer: " + c.named), std::string::npos) << message;
            }
        }
    }
}

// A heard term replaced a word it was not heard over, found through the margin or as the rescue's nearest
// word: at a sliding-window seam the window's first word took the term its left context held, which the
// window before had already placed ("Kafka Kafka"). A term now replaces only words it shares a frame with.
TEST(RescoringDriversTest, OneHeardTermReplacesOnlyTheWordsItWasHeardOver) {
    const RescoringRun run;
    const auto oneFrame = [](const std::vector<std::pair<std::string, double>> &words) {
        std::vector<TimedWord> timed;
        for (const auto &[word, at] : words)
            timed.push_back({word, at, at + frameSeconds});
        return tokensOf(timed);
    };
    const struct {
        const char *name;
        std::string transcript;
        std::vector<TokenTiming> timings;
        bool deltaHeard;
        std::string expected;
    } cases[] = {
        {"one-frame words", "echo kafker delta echo",
         oneFrame({{"echo", 0.5}, {"kafker", 1.0}, {"delta", 1.7}, {"echo", 2.4}}), true,
         "echo Kafka delta echo"},
        // The term lies in the left context, before the window's first word, whose own audio the recogniser
        // placed a little late: the rescue's nearest word must not take it.
        {"a window whose words start after the term", "delta echo", oneFrame({{"delta", 1.7}, {"echo", 2.4}}),
         false, "delta echo"},
    };
    for (const bool rescue : {false, true}) {
        const auto rescorer = run.rescorer({{"Kafka"}}, configWithRescue(rescue));
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (rescue ? ", rescue on" : ", rescue off"));
            auto matrix = silentMatrix(4.0);
            hear(matrix, 1.0, 1.6, run.encode("Kafka"));
            if (c.deltaHeard)
                hear(matrix, 1.7, 2.1, run.encode("delta"));
            EXPECT_EQ(
                rescorer.ctcTokenRescore(c.transcript, c.timings, matrix, frameSeconds, 3.0f, 0.5, 0.5f).text,
                c.expected);
        }
    }
}

TEST(RescoringDriversTest, TokenRangesMustAbut) {
    using Words = std::vector<VocabularyRescorer::WordTiming>;
    const Words apart{{"a", 0, 1, std::pair{0, 2}}, {"b", 1, 2, std::pair{3, 5}}};
    const Words abutting{{"a", 0, 1, std::pair{0, 2}}, {"b", 1, 2, std::pair{2, 5}}};
    const Words unknown{{"a", 0, 1, std::pair{0, 2}}, {"b", 1, 2, std::nullopt}};
    EXPECT_FALSE(VocabularyRescorer::tokenRange({0, 1}, apart).has_value());
    EXPECT_EQ(VocabularyRescorer::tokenRange({0, 1}, abutting), (std::pair{0, 5}));
    EXPECT_EQ(VocabularyRescorer::tokenRange({1}, abutting), (std::pair{2, 5}));
    EXPECT_FALSE(VocabularyRescorer::tokenRange({0, 1}, unknown).has_value());
    EXPECT_FALSE(VocabularyRescorer::tokenRange({}, abutting).has_value());
    EXPECT_FALSE(VocabularyRescorer::tokenRange({1, 2}, abutting).has_value());
    EXPECT_FALSE(VocabularyRescorer::tokenRange({1, 0}, abutting).has_value());
}

TEST(RescoringDriversTest, DebugLinesOnlyInDebugMode) {
    const RescoringRun run;
    const auto rescorer = run.rescorer({{"ab"}, {"Kubernetes"}});
    const std::string transcript = "we use kubernetis";
    auto matrix = silentMatrix(2.0);
    hear(matrix, 1.0, 1.4, run.encode("Kubernetes"));
    {
        test_support::LogCapture log("VocabularyRescorer");
        rescorer.ctcTokenRescore(transcript, evenlyTimed(transcript), matrix, frameSeconds, 3.0f, 0.5, 0.5f);
        EXPECT_TRUE(log.lines().empty());
    }
    test_support::LogCapture log("VocabularyRescorer");
    const auto output = rescorer.withDebugMode(true).ctcTokenRescore(transcript, evenlyTimed(transcript),
                                                                     matrix, frameSeconds, 3.0f, 0.5, 0.5f);
    EXPECT_EQ(output.text, "we use Kubernetes");
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              (std::vector<std::string>{
                  "=== VocabularyRescorer (Constrained CTC - Term-Centric) ===", "Words: 3, Frames: 50",
                  "Frame duration: 0.0400s", "CBW: 3.0, Margin: 0.5s, MinSimilarity: 0.5",
                  "  Skipping 'ab': too short (2 < 3 chars)"}));
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - 3, lines.end()),
        (std::vector<std::string>{"Final: we use Kubernetes", "Replacements: 1", std::string(43, '=')}));

    log.clear();
    const auto wordCentric = run.rescorer({{"Kubernetes"}});
    wordCentric.withBKTree(BKTree(wordCentric.vocabulary().terms))
        .withDebugMode(true)
        .ctcTokenRescore(transcript, evenlyTimed(transcript), matrix, frameSeconds, 3.0f, 0.5, 0.5f);
    const auto byWord = log.lines();
    ASSERT_GE(byWord.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(byWord.begin(), byWord.begin() + 6),
              (std::vector<std::string>{"=== VocabularyRescorer (Constrained CTC - Word-Centric) ===",
                                        "Words: 3, Frames: 50, Vocab: 1", "Frame duration: 0.0400s",
                                        "CBW: 3.0, Margin: 0.5s, MinSimilarity: 0.5",
                                        "Mode: BK-tree O(W \u00D7 log V)",
                                        "  'kubernetis' -> 1 candidates: Kubernetes(sim=0.90, span=1)"}));
}

// Random transcripts with a term heard over a random stretch, rescored by both drivers: the text must be
// the transcript's words, each kept once and in order, except disjoint spans each replaced by a reported
// replacement of exactly those words. A failure prints its seed with the case.
std::string driversWordKey(const std::string &word) {
    std::string key;
    for (const char c : word)
        if (std::isalnum(static_cast<unsigned char>(c)))
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

std::vector<std::string> driversWords(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// What is wrong with `output` for `transcript`; empty when only reported replacements changed it.
std::string driversWordFault(const std::string &transcript, const VocabularyRescorer::RescoreOutput &output) {
    const auto input = driversWords(transcript);
    const auto shown = driversWords(output.text);
    auto sameWords = [](const std::vector<std::string> &words, std::size_t at,
                        const std::vector<std::string> &expected) {
        if (expected.empty() || at + expected.size() > words.size())
            return false;
        for (std::size_t k = 0; k < expected.size(); ++k)
            if (driversWordKey(words[at + k]) != driversWordKey(expected[k]))
                return false;
        return true;
    };
    // Every way of pairing the reported replacements with places of the transcript is tried: two
    // replacements of one word may be listed in any order, and a greedy pairing would blame a sound text.
    std::vector<bool> used(output.replacements.size(), false);
    std::size_t furthest = 0;
    std::function<bool(std::size_t, std::size_t)> walk = [&](std::size_t i, std::size_t j) {
        furthest = std::max(furthest, i);
        if (i == input.size() && j == shown.size())
            return std::find(used.begin(), used.end(), false) == used.end();
        if (i < input.size() && j < shown.size() && input[i] == shown[j] && walk(i + 1, j + 1))
            return true;
        for (std::size_t r = 0; r < output.replacements.size(); ++r) {
            const auto &replacement = output.replacements[r];
            const auto original = driversWords(replacement.originalWord);
            const auto term = driversWords(replacement.replacementWord.value_or(""));
            if (used[r] || !sameWords(input, i, original) || !sameWords(shown, j, term))
                continue;
            used[r] = true;
            if (walk(i + original.size(), j + term.size()))
                return true;
            used[r] = false;
        }
        return false;
    };
    if (walk(0, 0))
        return {};
    if (furthest == input.size())
        return "a reported replacement is not in the text";
    return "word " + std::to_string(furthest) + " of the transcript is lost, doubled or changed unreported";
}

TEST(RescoringDriversProperty, OnlyReportedReplacementsChangeTheWords) {
    const RescoringRun run;
    const auto termCentric = run.rescorer({{"Kubernetes"}, {"Postgres"}, {"Hyper Loop"}});
    const auto wordCentric = termCentric.withBKTree(BKTree(termCentric.vocabulary().terms));
    const std::vector<std::string> pool{"we",  "run",  "on",      "the",   "cooper",
                                        "net", "ease", "postgre", "hyper", "loup"};
    const std::vector<std::string> endings{"", "", "", ",", "."};
    const std::vector<std::string> heard{"Kubernetes", "Postgres", "Hyper Loop"};
    int failures = 0;
    int replaced = 0;
    for (std::uint32_t seed = 1; seed <= 500 && failures < 5; ++seed) {
        std::mt19937 rng(seed);
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
        std::string transcript;
        const int count = pick(2, 9);
        for (int n = 0; n < count; ++n)
            transcript += (transcript.empty() ? "" : " ") + pool[static_cast<std::size_t>(pick(0, 9))] +
                          endings[static_cast<std::size_t>(pick(0, 4))];
        auto matrix = silentMatrix(0.5 * count + 0.5);
        const int first = pick(0, count - 1);
        const int last = std::min(count - 1, first + pick(0, 2));
        hear(matrix, 0.5 * first + 0.05, 0.5 * last + 0.45,
             run.encode(heard[static_cast<std::size_t>(pick(0, 2))]));
        for (const VocabularyRescorer *rescorer : {&termCentric, &wordCentric}) {
            const auto output = rescorer->ctcTokenRescore(transcript, evenlyTimed(transcript), matrix,
                                                          frameSeconds, 3.0f, 0.5, 0.5f);
            replaced += output.wasModified ? 1 : 0;
            if (const std::string problem = driversWordFault(transcript, output); !problem.empty()) {
                ++failures;
                ADD_FAILURE() << "seed " << seed
                              << (rescorer == &termCentric ? " term-centric: " : " word-centric: ") << problem
                              << "\n  transcript: '" << transcript << "'\n  text:       '" << output.text
                              << "'";
            }
        }
    }
    EXPECT_GT(replaced, 100); // the terms are heard often enough to be applied
}

// Ordinary dictated sentences holding vocabulary terms (tests/DuzezorEduzu/ASR/Rescorer/corpus), through
// both drivers: a word that already holds a term (with or without a plural, possessive or hyphenated
// ending) and its neighbours come back as they were, and a term the recogniser misheard is still corrected.
std::vector<std::string> corpusPiecesOf(const std::string &text, char separator) {
    std::vector<std::string> pieces;
    std::istringstream in(text);
    for (std::string piece; std::getline(in, piece, separator);)
        if (!piece.empty())
            pieces.push_back(piece);
    return pieces;
}

// The audio of the transcript's word slots (as evenlyTimed places them), each slot saying its piece.
CtcKeywordSpotter::LogProbMatrix corpusAudioSaying(const RescoringRun &run,
                                                   const std::vector<std::string> &pieces) {
    auto matrix = silentMatrix(0.5 * static_cast<double>(pieces.size()) + 0.5);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const double start = 0.5 * static_cast<double>(i);
        hear(matrix, start + 0.05, start + 0.45, run.encode(pieces[i]));
    }
    return matrix;
}

TEST(RescoringDriversTest, DictatedCorpusSentencesAreReadAsAPersonWritesThem) {
    const auto rows =
        test_support::readRecordedRows("tests/DuzezorEduzu/ASR/Rescorer/corpus/dictated_terms.tsv");
    ASSERT_GE(rows.size(), 30u) << "the corpus is read through HARKENER_SOURCE_DIR";
    const RescoringRun run;
    std::vector<std::string> misread;
    for (const auto &row : rows) {
        ASSERT_TRUE(row.size() == 3 || row.size() == 4) << row.front();
        std::vector<TermSpec> terms;
        for (const std::string &term : corpusPiecesOf(row[0], '|'))
            terms.push_back({term});
        const std::string &transcript = row[1];
        const std::vector<std::string> heard = corpusPiecesOf(row.size() == 4 ? row[3] : transcript, ' ');
        ASSERT_EQ(heard.size(), corpusPiecesOf(transcript, ' ').size()) << transcript;
        const auto matrix = corpusAudioSaying(run, heard);
        for (const bool rescue : {false, true}) {
            const auto termCentric = run.rescorer(terms, configWithRescue(rescue));
            const auto wordCentric = termCentric.withBKTree(BKTree(termCentric.vocabulary().terms));
            for (const VocabularyRescorer *rescorer : {&termCentric, &wordCentric}) {
                const auto output = rescorer->ctcTokenRescore(
                    transcript, evenlyTimed(transcript), matrix, frameSeconds,
                    ContextBiasingConstants::defaultCbw, 0.5, ContextBiasingConstants::minSimilarityFloor);
                if (output.text != row[2])
                    misread.push_back(std::string(rescorer->useBKTree() ? "word-centric" : "term-centric") +
                                      (rescue ? " with rescue" : "") + ": \"" + transcript + "\" -> \"" +
                                      output.text + "\", expected \"" + row[2] + "\"");
            }
        }
    }
    std::string listed;
    for (const std::string &line : misread)
        listed += "\n  " + line;
    EXPECT_TRUE(misread.empty()) << misread.size() << " readings differ from the corpus:" << listed;
}

} // namespace
} // namespace DuzezorEduzu
