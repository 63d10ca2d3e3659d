#include "SlidingWindowTestKit.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <random>
#include <sstream>

namespace slidingwindow_test {

using namespace DuzezorEduzu;
using slidingkit::RecordedWindow;
using slidingkit::ScriptedBatchRecognizer;
using slidingkit::tokensAt;
using slidingkit::Transcription;
using Replacement = VocabularyRescorer::RescoringResult;

struct ScriptedRun {
    std::shared_ptr<ScriptedBatchRecognizer> batch;
    std::unique_ptr<SlidingWindowAsrManager> manager;
    std::optional<SlidingWindowUpdateStream> updates;

    explicit ScriptedRun(ScriptedBatchRecognizer::Script script, AsrModelVersion version = AsrModelVersion::v3)
        : batch(std::make_shared<ScriptedBatchRecognizer>(std::move(script), version)),
          manager(std::make_unique<SlidingWindowAsrManager>(SlidingWindowAsrConfig::defaultPreset())) {
        manager->loadModels(batch);
        updates.emplace(manager->transcriptionUpdates());
        manager->startStreaming(AudioSource::microphone);
    }
    std::string stream(long long samples) {
        slidingkit::streamRamp(*manager, samples);
        return manager->finish();
    }
    std::vector<SlidingWindowTranscriptionUpdate> received() {
        std::vector<SlidingWindowTranscriptionUpdate> all;
        while (auto update = updates->tryNext())
            all.push_back(std::move(*update));
        return all;
    }
};

// Scripts windows by index; windows past the list decode nothing.
ScriptedBatchRecognizer::Script byIndex(std::vector<Transcription> answers) {
    return [answers](int index, const RecordedWindow &) {
        return index < static_cast<int>(answers.size()) ? answers[static_cast<std::size_t>(index)] : Transcription{};
    };
}

TEST(SlidingWindowProcessWindow, EmptyWindowEmitsAnEmptyUpdateAndConfirmsNothing) {
    ScriptedRun run(byIndex({}));
    EXPECT_EQ(run.stream(208000), "");
    const auto updates = run.received();
    ASSERT_EQ(updates.size(), 2u);
    for (const auto &update : updates) {
        EXPECT_EQ(update.text, "");
        EXPECT_FLOAT_EQ(update.confidence, 0.1f);
        EXPECT_FALSE(update.isConfirmed);
        EXPECT_TRUE(update.tokenIds.empty());
        EXPECT_TRUE(update.tokenTimings.empty());
        EXPECT_FALSE(update.ctcDetectedTerms);
    }
    EXPECT_EQ(run.manager->volatileTranscript(), "");
    EXPECT_EQ(run.manager->processedChunks(), 2);
}

TEST(SlidingWindowProcessWindow, ShortStreamsStayVolatileForLackOfContext) {
    test_support::LogCapture log("SlidingWindowASR");
    ScriptedRun run(byIndex({tokensAt({1, 2}, 0.95f)}));
    EXPECT_EQ(run.stream(80000), "alpha beta");
    EXPECT_EQ(run.manager->confirmedTranscript(), "");
    EXPECT_EQ(run.manager->volatileTranscript(), "alpha beta");
    EXPECT_TRUE(log.has("VOLATILE (0.95): insufficient context (5.0s) - updated volatile 'alpha beta'"));
    EXPECT_EQ(log.startingWith("Chunk 1: 'alpha beta', time: ").size(), 1u);
}

TEST(SlidingWindowProcessWindow, FirstConfirmingWindowPromotesTheVolatileText) {
    test_support::LogCapture log("SlidingWindowASR");
    ScriptedRun run(byIndex({tokensAt({1, 2}, 0.5f), tokensAt({3}, 0.9f), tokensAt({4}, 0.5f)}));
    EXPECT_EQ(run.stream(480000), "alpha beta gamma delta");
    EXPECT_EQ(run.manager->confirmedTranscript(), "alpha beta");
    EXPECT_EQ(run.manager->volatileTranscript(), "gamma delta");
    EXPECT_TRUE(log.has("VOLATILE (0.5): low confidence - updated volatile 'alpha beta'"));
    EXPECT_TRUE(log.has("CONFIRMED (0.9, 24.0s context): promoted to confirmed; new volatile 'gamma'"));

    const auto updates = run.received();
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(updates[0].text, "alpha beta");
    EXPECT_FALSE(updates[0].isConfirmed);
    EXPECT_TRUE(updates[1].isConfirmed);
    // Stream times: the second window starts at frame 112, its token sits at window frame 1.
    ASSERT_EQ(updates[1].tokenTimings.size(), 1u);
    EXPECT_EQ(updates[1].tokenIds, (std::vector<int>{3}));
    EXPECT_EQ(run.manager->accumulatedTokenTimestamps(), (std::vector<int>{1, 2, 113, 213}));
    // finish() clears nothing: a second call gives the same text.
    EXPECT_EQ(run.manager->finish(), "alpha beta gamma delta");
}

TEST(SlidingWindowProcessWindow, ConfirmationThresholdAndContextAreInclusive) {
    // 0.85f widens to a little less than 0.85, so the threshold here is the widened value itself.
    SlidingWindowAsrConfig config(11.0, 1.0, 2.0, 2.0, 13.0, static_cast<double>(0.75f), std::nullopt, std::nullopt);
    auto batch = std::make_shared<ScriptedBatchRecognizer>(byIndex({tokensAt({1}, 0.75f)}));
    SlidingWindowAsrManager manager(config);
    manager.loadModels(batch);
    auto updates = manager.transcriptionUpdates();
    manager.startStreaming(AudioSource::microphone);
    slidingkit::streamRamp(manager, 208000); // the first window comes at exactly 13.0 s
    manager.finish();
    const auto first = updates.tryNext();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isConfirmed);
}

TEST(SlidingWindowProcessWindow, RevisedTokensAreTakenBackOnlyInsideTheList) {
    struct Case {
        int dropped;
        std::vector<int> tokens;
        std::string volatileText;
    };
    const Case cases[] = {
        {3, {1, 2, 3, 4}, "alpha beta gamma delta"}, // the whole list: nothing taken back
        {2, {1, 4}, "alpha delta"},                  // all but the first token
        {1, {1, 2, 4}, "alpha beta delta"},
        {0, {1, 2, 3, 4}, "alpha beta gamma delta"},
    };
    for (const Case &c : cases) {
        ScriptedRun run(byIndex({tokensAt({1, 2, 3}, 0.5f), tokensAt({4}, 0.5f, c.dropped)}));
        run.stream(352000); // two windows: one cut while streaming, the last in the flush
        EXPECT_EQ(run.manager->accumulatedTokens(), c.tokens) << "dropped " << c.dropped;
        EXPECT_EQ(run.manager->accumulatedTokenTimestamps().size(), c.tokens.size());
        EXPECT_EQ(run.manager->volatileTranscript(), c.volatileText) << "dropped " << c.dropped;
        const auto windows = run.batch->windows();
        ASSERT_EQ(windows.size(), 2u);
        EXPECT_EQ(windows[1].previousTokens, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(windows[1].previousTimestamps, (std::vector<int>{1, 2, 3}));
    }
}

TEST(SlidingWindowProcessWindow, TakingBackARescoredWordRemovesItsReplacement) {
    auto batch = std::make_shared<ScriptedBatchRecognizer>(
        byIndex({tokensAt({1, 5, 6}, 0.5f), tokensAt({7}, 0.5f, 2)}));
    SlidingWindowAsrManager manager(SlidingWindowAsrConfig::defaultPreset());
    manager.loadModels(batch);
    manager.configureVocabularyBoosting(
        std::make_shared<slidingkit::ScriptedRescorer>(
            [](const std::string &text) -> std::optional<VocabularyRescorer::RescoreOutput> {
                if (text != "alpha tomorrow")
                    return std::nullopt;
                Replacement replaced{"tomorrow", 0.2f, "Tomorrowland", 0.9f, true, "scripted"};
                Replacement kept{"alpha", 0.9f, "Alfa", 0.1f, false, "scripted"};
                return VocabularyRescorer::RescoreOutput{"alpha Tomorrowland", {kept, replaced}, true, {"Tomorrowland"}};
            }),
        1);
    auto updates = manager.transcriptionUpdates();
    manager.startStreaming(AudioSource::microphone);
    slidingkit::streamRamp(manager, 352000);
    // With a vocabulary the final text is the transcript, not the tokens' text.
    EXPECT_EQ(manager.finish(), "alpha epsilon");
    EXPECT_EQ(manager.accumulatedTokens(), (std::vector<int>{1, 7}));

    const auto first = updates.tryNext();
    const auto second = updates.tryNext();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->text, "alpha Tomorrowland");
    EXPECT_EQ(first->ctcAppliedTerms, (std::vector<std::string>{"Tomorrowland"}));
    EXPECT_EQ(first->ctcDetectedTerms, (std::vector<std::string>{"Tomorrowland"}));
    EXPECT_EQ(second->text, "epsilon");
    EXPECT_EQ(second->ctcDetectedTerms, std::vector<std::string>{}); // no output: an empty list
    EXPECT_FALSE(second->ctcAppliedTerms);
    EXPECT_EQ(manager.lastWindowRenderedLastWord(), "epsilon");
}

TEST(SlidingWindowProcessWindow, TakingBackAReplacementRemovesItWithItsCarriedPunctuation) {
    // "alpha tomorrow," is shown as "alpha Tomorrowland,"; the next window revises "tomorrow,".
    auto batch = std::make_shared<ScriptedBatchRecognizer>(
        byIndex({tokensAt({1, 5, 6, 10}, 0.5f), tokensAt({5, 6, 10, 7}, 0.5f, 3)}));
    SlidingWindowAsrManager manager(SlidingWindowAsrConfig::defaultPreset());
    manager.loadModels(batch);
    manager.configureVocabularyBoosting(
        std::make_shared<slidingkit::ScriptedRescorer>(
            [](const std::string &text) -> std::optional<VocabularyRescorer::RescoreOutput> {
                if (text != "alpha tomorrow,")
                    return std::nullopt;
                Replacement replaced{"tomorrow,", 0.2f, "Tomorrowland", 0.9f, true, "scripted"};
                return VocabularyRescorer::RescoreOutput{
                    "alpha Tomorrowland,", {replaced}, true, {"Tomorrowland"}};
            }),
        1);
    manager.startStreaming(AudioSource::microphone);
    slidingkit::streamRamp(manager, 352000);
    EXPECT_EQ(manager.finish(), "alpha tomorrow, epsilon");
}

TEST(SlidingWindowProcessWindow, TakingBackOnlyTheCommaKeepsTheReplacementOfItsWord) {
    // "alpha gamma," is shown as "alpha Gammaland,"; the next window takes back only the comma.
    auto batch = std::make_shared<ScriptedBatchRecognizer>(
        byIndex({tokensAt({1, 3, 10}, 0.5f), tokensAt({4}, 0.5f, 1)}));
    SlidingWindowAsrManager manager(SlidingWindowAsrConfig::defaultPreset());
    manager.loadModels(batch);
    manager.configureVocabularyBoosting(
        std::make_shared<slidingkit::ScriptedRescorer>(
            [](const std::string &text) -> std::optional<VocabularyRescorer::RescoreOutput> {
                if (text != "alpha gamma,")
                    return std::nullopt;
                Replacement replaced{"gamma", 0.2f, "Gammaland", 0.9f, true, "scripted"};
                return VocabularyRescorer::RescoreOutput{"alpha Gammaland,", {replaced}, true, {"Gammaland"}};
            }),
        1);
    manager.startStreaming(AudioSource::microphone);
    slidingkit::streamRamp(manager, 352000);
    EXPECT_EQ(manager.finish(), "alpha Gammaland delta");
}

TEST(SlidingWindowProcessWindow, TakingBackPartOfAReplacementPutsBackItsKeptWords) {
    // Window 0 decodes "alpha beta gamma" and the vocabulary replaces some of it; window 1 revises the
    // last tokens. The revised words go, the kept words of a replacement come back as decoded.
    struct Case {
        std::string shown;
        std::vector<Replacement> replacements;
        Transcription next;
        std::string expected;
    };
    const Replacement betaGamma{"beta gamma", 0.2f, "Betagamma", 0.9f, true, "scripted"};
    const Replacement gamma{"gamma", 0.2f, "Gammaland", 0.9f, true, "scripted"};
    const Replacement alpha{"alpha", 0.2f, "Alfa", 0.9f, true, "scripted"};
    const Replacement beta{"beta", 0.2f, "Betta", 0.9f, true, "scripted"};
    const Case cases[] = {
        {"alpha Betagamma", {betaGamma}, tokensAt({3, 4}, 0.5f, 1), "alpha beta gamma delta"},
        {"alpha beta Gammaland", {gamma}, tokensAt({2, 3, 4}, 0.5f, 2), "alpha beta gamma delta"},
        {"alpha Betagamma", {betaGamma}, tokensAt({2, 3, 4}, 0.5f, 2), "alpha beta gamma delta"},
        // Side by side, with no word shown as decoded between them: only the revised one goes.
        {"Alfa Betta Gammaland", {alpha, beta, gamma}, tokensAt({3, 4}, 0.5f, 1), "Alfa Betta gamma delta"},
    };
    for (const Case &c : cases) {
        auto batch = std::make_shared<ScriptedBatchRecognizer>(byIndex({tokensAt({1, 2, 3}, 0.5f), c.next}));
        SlidingWindowAsrManager manager(SlidingWindowAsrConfig::defaultPreset());
        manager.loadModels(batch);
        manager.configureVocabularyBoosting(
            std::make_shared<slidingkit::ScriptedRescorer>(
                [&c](const std::string &text) -> std::optional<VocabularyRescorer::RescoreOutput> {
                    if (text != "alpha beta gamma")
                        return std::nullopt;
                    return VocabularyRescorer::RescoreOutput{c.shown, c.replacements, true, {}};
                }),
            1);
        manager.startStreaming(AudioSource::microphone);
        slidingkit::streamRamp(manager, 352000);
        EXPECT_EQ(manager.finish(), c.expected) << c.shown << ", " << c.next.droppedPreviousTokens;
    }
}

TEST(SlidingWindowProcessWindow, DecodeErrorResetsTheDecoderAndSkipsTheWindow) {
    for (const auto &[version, layers] : {std::pair{AsrModelVersion::v3, 2}, std::pair{AsrModelVersion::tdtCtc110m, 1}}) {
        test_support::LogCapture log("SlidingWindowASR");
        std::optional<TdtDecoderState> stateAtThirdWindow;
        std::vector<int> previousAtThirdWindow;
        SlidingWindowAsrManager *manager = nullptr;
        ScriptedRun run(
            [&](int index, const RecordedWindow &window) -> Transcription {
                if (index == 1)
                    throw ASRError::processingFailed("boom");
                if (index == 2) {
                    stateAtThirdWindow = manager->decoderState();
                    previousAtThirdWindow = window.previousTokens;
                }
                return tokensAt({index + 1}, 0.5f);
            },
            version);
        manager = run.manager.get();
        // The later windows run on; finish() refuses the text with the window's words missing.
        EXPECT_THROW(run.stream(480000), SlidingWindowAsrError);

        EXPECT_EQ(run.manager->failedWindowCount(), 1);
        ASSERT_TRUE(run.manager->lastWindowError());
        EXPECT_EQ(std::string(run.manager->lastWindowError()->what()),
                  "Model processing failed: ASR processing failed: boom");
        EXPECT_TRUE(log.has("Model processing error (window failure #1): Model processing failed: ASR processing "
                            "failed: boom"));
        EXPECT_TRUE(log.has("Recovering from model processing error - resetting decoder state"));
        EXPECT_TRUE(log.has("Successfully reset decoder state during error recovery"));
        EXPECT_TRUE(log.has("1 of 3 window(s) failed to process; refusing a transcript with missing segments"));
        // Back to a zero state with the version's layer count; the tokens stay as they were.
        ASSERT_TRUE(stateAtThirdWindow);
        EXPECT_FALSE(stateAtThirdWindow->lastToken);
        EXPECT_EQ(stateAtThirdWindow->hiddenState->shape()[0], layers);
        EXPECT_EQ(previousAtThirdWindow, (std::vector<int>{1}));
        EXPECT_EQ(run.manager->accumulatedTokens(), (std::vector<int>{1, 3}));
        EXPECT_EQ(run.received().size(), 2u); // none for the failed window
    }
}

// A window that failed leaves a hole in the text: finish() says so (with the last error) rather than hand
// out the rest as the stream's text, whether one window failed or all; reset() starts a clean stream.
TEST(SlidingWindowProcessWindow, FinishRefusesATextWithAWindowMissing) {
    for (const int failing : {-1, 1}) { // every window, or the second alone
        SCOPED_TRACE(failing);
        test_support::LogCapture log("SlidingWindowASR");
        ScriptedRun run([failing](int index, const RecordedWindow &) -> Transcription {
            if (failing < 0 || index == failing)
                throw ASRError::processingFailed("window " + std::to_string(index));
            return tokensAt({index + 1}, 0.5f);
        });
        slidingkit::streamRamp(*run.manager, 208000);
        try {
            run.manager->finish();
            ADD_FAILURE() << "finish() returned";
        } catch (const SlidingWindowAsrError &error) {
            EXPECT_EQ(error.errorCase(), SlidingWindowAsrError::Case::modelProcessingFailed);
            EXPECT_EQ(std::string(error.what()),
                      std::string("Model processing failed: ") + (failing < 0 ? "2" : "1") +
                          " window(s) of this stream could not be decoded, so their words are missing from the "
                          "text; call reset() to start a new stream. Last error: ASR processing failed: window 1");
        }
        EXPECT_TRUE(log.has(std::string(failing < 0 ? "2" : "1") +
                            " of 2 window(s) failed to process; refusing a transcript with missing segments"));
        run.manager->reset();
        EXPECT_EQ(run.manager->finish(), "");
    }
}

TEST(SlidingWindowProcessWindow, RenderedLastWordPrefersAnAppliedReplacement) {
    struct Case {
        std::string raw, final;
        std::vector<Replacement> replacements;
        std::optional<std::string> expected;
    };
    const Replacement applied{"Tomorrow,", 0.1f, "Tomorrowland", 0.9f, true, ""};
    const Replacement notApplied{"tomorrow", 0.1f, "Tomorrowland", 0.9f, false, ""};
    const Replacement emptyWord{"tomorrow", 0.1f, "", 0.9f, true, ""};
    const Replacement otherWord{"today", 0.1f, "Todayland", 0.9f, true, ""};
    const Replacement twoWords{"tomorrow", 0.1f, "Tomorrow Land", 0.9f, true, ""};
    const Case cases[] = {
        {"see you tomorrow", "see you tomorrow", {}, "tomorrow"},
        {"   ", "anything here", {}, std::nullopt},
        // The replacement as the final text shows it, with the punctuation carried onto it.
        {"see you tomorrow.", "see you Tomorrowland.", {applied}, "Tomorrowland."},
        {"see you \u00ABtomorrow\u00BB,",
         "see you \u00ABTomorrowland\u00BB,",
         {applied},
         "\u00ABTomorrowland\u00BB,"},
        {"see you tomorrow", "see you \"Tomorrow Land\"", {twoWords}, "\"Tomorrow Land\""},
        {"see you tomorrow", "see you later", {applied}, "Tomorrowland"},
        {"see you tomorrow", "see you tomorrow!", {notApplied}, "tomorrow!"},
        {"see you tomorrow", "see you tomorrow", {emptyWord}, "tomorrow"},
        {"see you tomorrow", "see you then", {otherWord}, "then"},
        {"word", "", {}, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SlidingWindowAsrManager::renderedLastWord(c.raw, c.final, c.replacements), c.expected) << c.raw;
}

TEST(SlidingWindowProcessWindow, GlobalFrameOffsetIsTheWholeFramesBeforeTheWindow) {
    struct Case {
        std::vector<int> frames;
        long long start;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {{0, 5, 9}, 1279, {0, 5, 9}},
        {{0, 5, 9}, 144000, {112, 117, 121}},
        {{0, 5}, 1280, {1, 6}},
        {{}, 144000, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SlidingWindowAsrManager::applyGlobalFrameOffset(c.frames, c.start), c.expected) << c.start;
    EXPECT_EQ(SlidingWindowAsrManager::appendingVolatile("", ""), "");
    EXPECT_EQ(SlidingWindowAsrManager::appendingVolatile("a", ""), "a");
    EXPECT_EQ(SlidingWindowAsrManager::appendingVolatile("", "b"), "b");
    EXPECT_EQ(SlidingWindowAsrManager::appendingVolatile("a", "b"), "a b");
}

TEST(SlidingWindowUpdates, OnlyTheLatestStreamReceivesAndEndingAReplacedOneLeavesItAlone) {
    auto batch = std::make_shared<ScriptedBatchRecognizer>(byIndex({tokensAt({1}), tokensAt({2})}));
    SlidingWindowAsrManager manager(SlidingWindowAsrConfig::defaultPreset());
    manager.loadModels(batch);
    auto first = manager.transcriptionUpdates();
    auto second = manager.transcriptionUpdates();
    first.end(); // the replaced stream ends: the newer one stays stored
    { auto dropped = std::move(first); }
    manager.startStreaming(AudioSource::microphone);
    slidingkit::streamRamp(manager, 208000);
    manager.finish();
    EXPECT_FALSE(first.tryNext());
    EXPECT_TRUE(second.tryNext());
    EXPECT_TRUE(second.tryNext());
    EXPECT_FALSE(second.tryNext());
}

TEST(SlidingWindowUpdates, CancelEndsTheStoredStream) {
    auto batch = std::make_shared<ScriptedBatchRecognizer>();
    SlidingWindowAsrManager manager(SlidingWindowAsrConfig::defaultPreset());
    manager.loadModels(batch);
    auto updates = manager.transcriptionUpdates();
    manager.startStreaming(AudioSource::microphone);
    auto reader = std::async(std::launch::async, [&] { return updates.next({}); });
    manager.cancel();
    EXPECT_FALSE(reader.get()); // the reader's wait ends with the stream
    EXPECT_TRUE(updates.ended());
}

TEST(SlidingWindowConcurrency, ResetWaitsForTheWindowInProgress) {
    auto batch = std::make_shared<ScriptedBatchRecognizer>(byIndex({tokensAt({1, 2}, 0.95f)}));
    SlidingWindowAsrManager manager(SlidingWindowAsrConfig::defaultPreset());
    manager.loadModels(batch);
    auto updates = manager.transcriptionUpdates();
    batch->holdNextWindow();
    manager.startStreaming(AudioSource::microphone);
    slidingkit::streamRamp(manager, 208000);
    ASSERT_TRUE(batch->waitUntilHeld()) << "the first window never reached the decoder";

    auto reset = std::async(std::launch::async, [&] { manager.reset(); });
    // reset() cannot end while the window is held; the getters do not wait for it.
    EXPECT_EQ(reset.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(manager.volatileTranscript(), "");
    batch->release();
    reset.get();
    EXPECT_EQ(manager.volatileTranscript(), "");
    EXPECT_EQ(manager.confirmedTranscript(), "");
    EXPECT_TRUE(manager.accumulatedTokens().empty());
    EXPECT_EQ(manager.processedChunks(), 0);
    EXPECT_EQ(manager.retainedSampleCount(), 0);
    manager.cancel();
}

TEST(SlidingWindowConcurrency, CancelReachesAWindowInProgressAndCleanupReleasesTheModels) {
    auto batch = std::make_shared<ScriptedBatchRecognizer>(byIndex({tokensAt({1})}));
    SlidingWindowAsrManager manager(SlidingWindowAsrConfig::defaultPreset());
    manager.loadModels(batch);
    batch->holdNextWindow();
    manager.startStreaming(AudioSource::microphone);
    slidingkit::streamRamp(manager, 208000);
    ASSERT_TRUE(batch->waitUntilHeld());
    manager.cleanup(); // the stop request frees the held window
    EXPECT_EQ(batch->cleanups(), 1);
    EXPECT_THROW(manager.startStreaming(AudioSource::microphone), ASRError);
}

// Random streams of windows, each revising some of the tokens before it and shown through random
// vocabulary replacements, run through the recogniser: the transcript must be the one rendered from
// scratch out of what each window keeps. A failure prints its seed with the case.
// One scripted window: the tokens it adds, how many before it it revises, and the word spans the
// vocabulary replaces in its text.
struct TakeBackWindow {
    std::vector<int> tokens;
    int dropped = 0;
    float confidence = 0.5f;
    struct Span {
        std::size_t begin = 0, length = 0;
        std::string term;
    };
    std::vector<Span> spans;
};

// Every token of the kit's vocabulary: whole words, the pieces "tomo" and "rrow" of one word, and a
// comma that joins the word before it.
const std::vector<int> takeBackWordTokens{1, 2, 3, 4, 7, 8, 9};
const std::vector<int> takeBackPieceTokens{5, 6, 10};
constexpr int takeBackComma = 10;

// The tokens [first, end) that make one word of a window's text: a piece without the word-start marker
// joins the word before it.
struct TakeBackWord {
    std::size_t first = 0, end = 0;
};

std::vector<TakeBackWord> takeBackWordsOfTokens(const ScriptedBatchRecognizer &batch,
                                                const std::vector<int> &tokens) {
    std::vector<TakeBackWord> words;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (words.empty() || batch.vocabulary.at(tokens[i]).starts_with(slidingkit::kMarker))
            words.push_back({i, i + 1});
        else
            words.back().end = i + 1;
    }
    return words;
}

std::string takeBackTextOf(const ScriptedBatchRecognizer &batch, const std::vector<int> &tokens,
                           std::size_t first, std::size_t end) {
    return batch.convertTokensToText(std::vector<int>(tokens.begin() + static_cast<std::ptrdiff_t>(first),
                                                      tokens.begin() + static_cast<std::ptrdiff_t>(end)));
}

std::vector<std::string> takeBackWordsOf(const ScriptedBatchRecognizer &batch,
                                         const std::vector<int> &tokens) {
    std::vector<std::string> words;
    for (const TakeBackWord &word : takeBackWordsOfTokens(batch, tokens))
        words.push_back(takeBackTextOf(batch, tokens, word.first, word.end));
    return words;
}

std::string takeBackJoined(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &word : words)
        if (!word.empty())
            text += (text.empty() ? "" : " ") + word;
    return text;
}

std::string takeBackTrailingCommas(const std::string &word) {
    const std::size_t letters = word.find_last_not_of(',');
    return letters == std::string::npos ? word : word.substr(letters + 1);
}

// The window's text once only its first `kept` tokens remain. A replacement whose words all remain shows
// its term with the commas its last word still carries; a word that lost only commas is still that word.
// The remaining words of a replacement revised in part show as decoded, a word cut inside as its kept part.
std::string takeBackRendered(const ScriptedBatchRecognizer &batch, const TakeBackWindow &window,
                             std::size_t kept) {
    const std::vector<TakeBackWord> words = takeBackWordsOfTokens(batch, window.tokens);
    auto stillTheWord = [&](const TakeBackWord &word) {
        if (word.first >= kept)
            return false;
        for (std::size_t t = std::max(word.first, kept); t < word.end; ++t)
            if (window.tokens[t] != takeBackComma)
                return false;
        return true;
    };
    auto keptText = [&](const TakeBackWord &word) {
        return takeBackTextOf(batch, window.tokens, word.first, std::min(word.end, kept));
    };
    std::vector<std::string> shown;
    for (std::size_t k = 0; k < words.size() && words[k].first < kept;) {
        const auto span = std::find_if(window.spans.begin(), window.spans.end(),
                                       [k](const TakeBackWindow::Span &s) { return s.begin == k; });
        if (span != window.spans.end()) {
            const std::size_t last = span->begin + span->length - 1;
            bool whole = stillTheWord(words[last]);
            for (std::size_t w = span->begin; w < last; ++w)
                whole = whole && words[w].end <= kept;
            if (whole) {
                shown.push_back(span->term + takeBackTrailingCommas(keptText(words[last])));
                k = last + 1;
                continue;
            }
        }
        shown.push_back(keptText(words[k++]));
    }
    return takeBackJoined(shown);
}

std::vector<TakeBackWindow> takeBackWindowsOfSeed(std::uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    std::vector<TakeBackWindow> windows(static_cast<std::size_t>(pick(2, 4)));
    int total = 0;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        TakeBackWindow &window = windows[i];
        if (i > 0)
            window.dropped = pick(0, std::min(5, total));
        const int taken = window.dropped < total ? window.dropped : 0;
        for (int n = pick(i == 0 ? 1 : 0, 5); n > 0; --n)
            window.tokens.push_back(pick(0, 2) == 0
                                        ? takeBackPieceTokens[static_cast<std::size_t>(pick(0, 2))]
                                        : takeBackWordTokens[static_cast<std::size_t>(pick(0, 6))]);
        total += static_cast<int>(window.tokens.size()) - taken;
        window.confidence = pick(0, 1) == 1 ? 0.95f : 0.5f;
        // Spans of words that hold letters (a window may open on a bare comma).
        const std::vector<std::string> words = takeBackWordsOf(ScriptedBatchRecognizer{}, window.tokens);
        auto hasLetters = [&](std::size_t w) { return words[w].find_first_not_of(',') != std::string::npos; };
        for (std::size_t k = 0; k < words.size();) {
            const auto length = static_cast<std::size_t>(pick(1, 2));
            if (pick(0, 2) == 0 && k + length <= words.size() && hasLetters(k) && hasLetters(k + length - 1)) {
                window.spans.push_back({k, length, "T" + std::to_string(k) + "x" + std::to_string(length)});
                k += length;
            } else {
                ++k;
            }
        }
    }
    return windows;
}

std::string takeBackDescribe(const std::vector<TakeBackWindow> &windows) {
    std::ostringstream out;
    for (const TakeBackWindow &window : windows) {
        out << "[dropped " << window.dropped << ", tokens";
        for (int token : window.tokens)
            out << ' ' << token;
        for (const auto &span : window.spans)
            out << ", words " << span.begin << "+" << span.length << " as " << span.term;
        out << "] ";
    }
    return out.str();
}

// The transcript rendered from scratch: what each window keeps after the revisions of later windows.
std::string takeBackExpectedTranscript(const ScriptedBatchRecognizer &batch,
                                       const std::vector<TakeBackWindow> &windows) {
    std::vector<std::size_t> kept;
    std::size_t total = 0;
    for (const TakeBackWindow &window : windows) {
        auto dropped = static_cast<std::size_t>(window.dropped);
        if (dropped < total) {
            total -= dropped;
            for (std::size_t w = kept.size(); dropped > 0 && w-- > 0;) {
                const std::size_t taken = std::min(dropped, kept[w]);
                kept[w] -= taken;
                dropped -= taken;
            }
        }
        kept.push_back(window.tokens.size());
        total += window.tokens.size();
    }
    std::vector<std::string> texts;
    for (std::size_t w = 0; w < windows.size(); ++w)
        texts.push_back(takeBackRendered(batch, windows[w], kept[w]));
    return takeBackJoined(texts);
}

std::string takeBackTranscriptOfRun(const std::vector<TakeBackWindow> &windows) {
    auto batch =
        std::make_shared<ScriptedBatchRecognizer>([windows](int index, const slidingkit::RecordedWindow &) {
            if (index >= static_cast<int>(windows.size()))
                return Transcription{};
            const TakeBackWindow &window = windows[static_cast<std::size_t>(index)];
            return slidingkit::tokensAt(window.tokens, window.confidence, window.dropped);
        });
    SlidingWindowAsrManager manager(SlidingWindowAsrConfig::defaultPreset());
    manager.loadModels(batch);
    auto calls = std::make_shared<std::size_t>(0);
    manager.configureVocabularyBoosting(
        std::make_shared<slidingkit::ScriptedRescorer>(
            [windows, batch, calls](const std::string &) -> std::optional<VocabularyRescorer::RescoreOutput> {
                const std::size_t index = (*calls)++;
                if (index >= windows.size() || windows[index].spans.empty())
                    return std::nullopt;
                const TakeBackWindow &window = windows[index];
                VocabularyRescorer::RescoreOutput output;
                const std::vector<std::string> words = takeBackWordsOf(*batch, window.tokens);
                for (const auto &span : window.spans) {
                    std::vector<std::string> original(
                        words.begin() + static_cast<std::ptrdiff_t>(span.begin),
                        words.begin() + static_cast<std::ptrdiff_t>(span.begin + span.length));
                    output.replacements.push_back(
                        {takeBackJoined(original), 0.2f, span.term, 0.9f, true, "scripted"});
                }
                output.text = takeBackRendered(*batch, window, window.tokens.size());
                output.wasModified = true;
                return output;
            }),
        1);
    manager.startStreaming(AudioSource::microphone);
    slidingkit::streamRamp(manager, static_cast<long long>(windows.size()) * 11 * 16000 + 2 * 16000,
                           11 * 16000);
    const std::string transcript = manager.finish();
    EXPECT_GE(batch->windows().size(), windows.size());
    return transcript;
}

TEST(SlidingWindowTakeBackProperty, TranscriptIsTheKeptWordsRenderedFromScratch) {
    const ScriptedBatchRecognizer words;
    int failures = 0;
    for (std::uint32_t seed = 1; seed <= 300 && failures < 5; ++seed) {
        const auto windows = takeBackWindowsOfSeed(seed);
        const std::string expected = takeBackExpectedTranscript(words, windows);
        const std::string transcript = takeBackTranscriptOfRun(windows);
        if (transcript != expected) {
            ++failures;
            ADD_FAILURE() << "seed " << seed << ": " << takeBackDescribe(windows) << "\n  expected: '"
                          << expected << "'\n  got:      '" << transcript << "'";
        }
    }
}

} // namespace slidingwindow_test
