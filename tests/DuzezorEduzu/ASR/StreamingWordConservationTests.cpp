// The streaming recognisers' finish, reset and reload paths as rows of the word-conservation property: a
// seeded sequence of words coded into a generated model's script, fed in pieces of random sizes, then
// finish(); then the next utterance after finish() alone, after reset() or after a reload. Every word
// comes out once, in order, separated as it was, and every word has a time, never before the word before
// it on the same stream.

#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronModelKit.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualPipelineFixture.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/StreamingModelKit.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Unified/UnifiedModelKit.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TokenCodedModels.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WordConservation.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrTranscription.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace DuzezorEduzu;
namespace conservation = testsupport::conservation;
namespace fs = std::filesystem;

// What comes after the first utterance's finish().
enum class Next { finishOnly, reset, reloadSameFolder, reloadOtherFolder };

const char *nextName(Next next) {
    switch (next) {
    case Next::finishOnly:
        return "finish, then the stream goes on";
    case Next::reset:
        return "finish, then reset()";
    case Next::reloadSameFolder:
        return "finish, then a reload of the same folder";
    case Next::reloadOtherFolder:
        return "finish, then a reload of another folder";
    }
    return "";
}

// Words of one to three tokens: an even id opens a word ("w4"), odd ids continue it ("p5"). Ids are drawn
// without repeats from `first`...`last`, so a word seen twice is a word doubled.
struct CodedWords {
    std::vector<std::vector<int>> words;
    std::vector<int> tokens() const {
        std::vector<int> all;
        for (const auto &word : words)
            all.insert(all.end(), word.begin(), word.end());
        return all;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto &word : words) {
            std::string text;
            for (const int id : word)
                text += (id % 2 == 0 ? "w" : "p") + std::to_string(id);
            out.push_back(text);
        }
        return out;
    }
};

CodedWords codedWords(std::mt19937 &rng, int count, int first, int last) {
    std::vector<int> evens, odds;
    for (int id = first; id <= last; ++id)
        (id % 2 == 0 ? evens : odds).push_back(id);
    std::shuffle(evens.begin(), evens.end(), rng);
    std::shuffle(odds.begin(), odds.end(), rng);
    CodedWords coded;
    for (int i = 0; i < count && !evens.empty(); ++i) {
        std::vector<int> word{evens.back()};
        evens.pop_back();
        for (int more = std::uniform_int_distribution<int>(0, 2)(rng); more > 0 && !odds.empty(); --more) {
            word.push_back(odds.back());
            odds.pop_back();
        }
        coded.words.push_back(std::move(word));
    }
    return coded;
}

// The tokens spread over chunks of `frames` frames, some frames blank; then `tail` blank chunks.
std::vector<std::vector<int>> scriptOf(std::mt19937 &rng, const std::vector<int> &tokens, int frames, int tail) {
    std::vector<std::vector<int>> rows;
    std::vector<int> row;
    for (std::size_t next = 0; next < tokens.size();) {
        row.push_back(std::uniform_int_distribution<int>(0, 2)(rng) == 0 ? 0 : tokens[next++]);
        if (static_cast<int>(row.size()) == frames) {
            rows.push_back(row);
            row.clear();
        }
    }
    if (!row.empty()) {
        row.resize(static_cast<std::size_t>(frames), 0);
        rows.push_back(row);
    }
    for (int i = 0; i < tail; ++i)
        rows.push_back(std::vector<int>(static_cast<std::size_t>(frames), 0));
    return rows;
}

// `total` silent samples in pieces of random sizes, each given to `feed`.
void feedInPieces(std::mt19937 &rng, std::size_t total, const std::function<void(std::size_t)> &feed) {
    for (std::size_t given = 0; given < total;) {
        const auto piece = std::min<std::size_t>(
            total - given, static_cast<std::size_t>(std::uniform_int_distribution<int>(1, 6000)(rng)));
        feed(piece);
        given += piece;
    }
}

// What one row gave: the two utterances' texts and the times of their tokens.
struct TwoUtterances {
    std::string first, second;
    std::vector<double> firstTimes, secondTimes;
};

// Words and times of two utterances against the words coded: the words once, in order, single spaces,
// one time per token, never backwards within an utterance, nor across the two when the stream went on.
std::string brokenUtterances(const std::vector<std::string> &firstWords, const std::vector<std::string> &secondWords,
                             const TwoUtterances &got, std::size_t firstTokens, std::size_t secondTokens,
                             bool sameStream) {
    conservation::Input input;
    input.words = firstWords;
    input.words.insert(input.words.end(), secondWords.begin(), secondWords.end());
    input.separators.assign(input.words.empty() ? 0 : input.words.size() - 1, " ");
    const std::string text = got.first.empty() ? got.second : got.second.empty() ? got.first : got.first + " " + got.second;
    if (std::string broken = conservation::check(input, {text, {}}); !broken.empty())
        return broken + "\n  first:  '" + got.first + "'\n  second: '" + got.second + "'";
    const auto words = [](const std::string &t) { return std::count(t.begin(), t.end(), ' ') + (t.empty() ? 0 : 1); };
    if (static_cast<std::size_t>(words(text)) != input.words.size())
        return "words came out that were never said: '" + text + "'";
    if (got.firstTimes.size() != firstTokens || got.secondTimes.size() != secondTokens)
        return "token times: " + std::to_string(got.firstTimes.size()) + " and " +
               std::to_string(got.secondTimes.size()) + " for " + std::to_string(firstTokens) + " and " +
               std::to_string(secondTokens) + " tokens";
    std::vector<double> times = got.firstTimes;
    if (sameStream)
        times.insert(times.end(), got.secondTimes.begin(), got.secondTimes.end());
    const auto backwards = [](const std::vector<double> &t) { return !std::is_sorted(t.begin(), t.end()); };
    if (backwards(times) || backwards(got.secondTimes))
        return "token times go backwards";
    return {};
}

class StreamingWordConservation : public testing::Test {
protected:
    test_support::TempFolder temp{"streaming-words"};
    test_support::ScopedEnv fusedSwitch{"VOXTANE_EOU_FUSED", nullptr};
    int folders = 0;

    fs::path nextFolder() { return temp.path() / ("models" + std::to_string(folders++)); }
};

// End of utterance model, 160 ms chunks: 2560 samples, 1280 consumed each, two frames of 40 ms.
TwoUtterances eouRun(const std::vector<fs::path> &folders, Next next, std::size_t firstChunks,
                     std::size_t secondChunks, std::mt19937 &rng) {
    StreamingEouAsrManager manager(platform::coreml::MLModelConfiguration{}, StreamingChunkSize::ms160, 1280, false);
    manager.loadModels(folders[0]);
    TwoUtterances got;
    const auto utterance = [&](std::size_t chunks, std::string &text, std::vector<double> &times) {
        // (chunks + 1) x 1280 samples: `chunks` whole chunks while fed, the last half padded by finish().
        feedInPieces(rng, (chunks + 1) * 1280, [&](std::size_t n) {
            manager.process(streamingkit::mono16kBuffer(std::vector<float>(n, 0.0f)));
        });
        for (const std::int64_t ms : manager.getTokenTimestampsMs())
            times.push_back(static_cast<double>(ms));
        text = manager.finish();
    };
    utterance(firstChunks, got.first, got.firstTimes);
    if (next == Next::reset)
        manager.reset();
    else if (next == Next::reloadSameFolder)
        manager.loadModels(folders[0]);
    else if (next == Next::reloadOtherFolder)
        manager.loadModels(folders[1]);
    utterance(secondChunks, got.second, got.secondTimes);
    return got;
}

TEST_F(StreamingWordConservation, EndOfUtteranceRecogniserKeepsEveryWordAcrossFinishResetAndReload) {
    for (const Next next : {Next::finishOnly, Next::reset, Next::reloadSameFolder, Next::reloadOtherFolder}) {
        int failures = 0;
        for (std::uint32_t seed = 1; seed <= 12 && failures < 2; ++seed) {
            std::mt19937 rng(seed);
            const int count = std::uniform_int_distribution<int>(1, 8)(rng);
            // Ids below the end-of-utterance code: the first utterance takes 2...59, the second 60...119.
            const CodedWords a = codedWords(rng, count, 2, 59);
            const CodedWords b = codedWords(rng, std::uniform_int_distribution<int>(1, 8)(rng), 60, 119);
            // Chunk n gives script row n; a row is three frames, the last beyond what is decoded.
            auto rowsA = scriptOf(rng, a.tokens(), 2, 1);
            auto rowsB = scriptOf(rng, b.tokens(), 2, 1);
            for (auto *rows : {&rowsA, &rowsB})
                for (auto &row : *rows)
                    row.push_back(0);
            const std::size_t firstChunks = rowsA.size() - 1;
            std::vector<std::vector<int>> script = rowsA; // the second utterance follows on one stream
            std::vector<std::vector<int>> other = rowsB;  // or starts another, from chunk 0
            std::vector<std::string> secondWords;
            std::size_t secondTokens = 0;
            std::size_t secondChunks = 0;
            if (next == Next::finishOnly) {
                script.insert(script.end(), rowsB.begin(), rowsB.end());
                script.push_back({0, 0, 0});
                secondWords = b.texts();
                secondTokens = b.tokens().size();
                secondChunks = rowsB.size() - 1;
            } else if (next == Next::reloadOtherFolder) {
                other.push_back({0, 0, 0});
                secondWords = b.texts();
                secondTokens = b.tokens().size();
                secondChunks = rowsB.size() - 1;
            } else { // the same script again, from its start
                secondWords = a.texts();
                secondTokens = a.tokens().size();
                secondChunks = firstChunks;
            }
            script.push_back({0, 0, 0});
            const fs::path folderA = streamingkit::writeEouModelFolder(nextFolder(), {.script = script});
            const fs::path folderB = streamingkit::writeEouModelFolder(nextFolder(), {.script = other});
            const TwoUtterances got = eouRun({folderA, folderB}, next, firstChunks, secondChunks, rng);
            const std::string broken = brokenUtterances(a.texts(), secondWords, got, a.tokens().size(),
                                                        secondTokens, next != Next::reset);
            if (!broken.empty()) {
                ++failures;
                ADD_FAILURE() << "end of utterance, " << nextName(next) << ", seed " << seed << ": " << broken;
            }
        }
    }
}

// English Nemotron, 1120 ms chunks of 17 920 samples, fourteen frames of 80 ms, no overlap.
TwoUtterances nemotronRun(const std::vector<fs::path> &folders, Next next, std::size_t firstChunks,
                          std::size_t secondChunks, std::mt19937 &rng) {
    constexpr std::size_t chunk = 17920;
    StreamingNemotronAsrManager manager;
    manager.loadModels(folders[0]);
    TwoUtterances got;
    const auto utterance = [&](std::size_t chunks, std::string &text, std::vector<double> &times) {
        // The last chunk is short, padded by finish().
        const auto rest = static_cast<std::size_t>(std::uniform_int_distribution<int>(1, chunk - 1)(rng));
        feedInPieces(rng, (chunks - 1) * chunk + rest, [&](std::size_t n) {
            manager.process(streamingkit::mono16kBuffer(std::vector<float>(n, 0.0f)));
        });
        auto [finished, timings] = manager.finishWithTokenTimings();
        text = finished;
        for (const TokenTiming &timing : timings)
            times.push_back(timing.startTime);
    };
    utterance(firstChunks, got.first, got.firstTimes);
    if (next == Next::reset)
        manager.reset();
    else if (next == Next::reloadSameFolder)
        manager.loadModels(folders[0]);
    else if (next == Next::reloadOtherFolder)
        manager.loadModels(folders[1]);
    utterance(secondChunks, got.second, got.secondTimes);
    return got;
}

TEST_F(StreamingWordConservation, EnglishNemotronKeepsEveryWordAcrossFinishResetAndReload) {
    for (const Next next : {Next::finishOnly, Next::reset, Next::reloadSameFolder, Next::reloadOtherFolder}) {
        int failures = 0;
        for (std::uint32_t seed = 1; seed <= 8 && failures < 2; ++seed) {
            std::mt19937 rng(seed);
            // Codes run to 127: the first utterance takes 2...63, the second 64...127.
            const CodedWords a = codedWords(rng, std::uniform_int_distribution<int>(1, 12)(rng), 2, 63);
            const CodedWords b = codedWords(rng, std::uniform_int_distribution<int>(1, 12)(rng), 64, 127);
            auto rowsA = scriptOf(rng, a.tokens(), 14, 0);
            auto rowsB = scriptOf(rng, b.tokens(), 14, 0);
            const std::size_t firstChunks = rowsA.size();
            std::vector<std::vector<int>> script = rowsA;
            std::vector<std::vector<int>> other = rowsB;
            std::vector<std::string> secondWords = a.texts();
            std::size_t secondTokens = a.tokens().size();
            std::size_t secondChunks = firstChunks;
            if (next == Next::finishOnly) {
                script.insert(script.end(), rowsB.begin(), rowsB.end());
                secondWords = b.texts();
                secondTokens = b.tokens().size();
                secondChunks = rowsB.size();
            } else if (next == Next::reloadOtherFolder) {
                secondWords = b.texts();
                secondTokens = b.tokens().size();
                secondChunks = rowsB.size();
            }
            script.push_back(std::vector<int>(14, 0));
            other.push_back(std::vector<int>(14, 0));
            const fs::path folderA = nemotronkit::writeNemotronModelFolder(nextFolder(), {.script = script});
            const fs::path folderB = nemotronkit::writeNemotronModelFolder(nextFolder(), {.script = other});
            const TwoUtterances got = nemotronRun({folderA, folderB}, next, firstChunks, secondChunks, rng);
            const std::string broken = brokenUtterances(a.texts(), secondWords, got, a.tokens().size(),
                                                        secondTokens, next != Next::reset);
            if (!broken.empty()) {
                ++failures;
                ADD_FAILURE() << "English Nemotron, " << nextName(next) << ", seed " << seed << ": " << broken;
            }
        }
    }
}

// Unified model, 1120 ms latency: a burst of n hops at the start of an encoder frame is code n + 2, and
// codes 3...7 are the pieces w10 p11 w12 p13 w14. A finished stream takes audio again after reset() only,
// so the second utterance follows a reset, with or without a reload before it.
struct BurstUtterance {
    std::vector<float> samples;
    std::vector<std::string> words;
    std::size_t tokens = 0;
};

BurstUtterance burstUtterance(std::mt19937 &rng) {
    const std::map<int, std::string> pieces{{3, " w10"}, {4, "p11"}, {5, " w12"}, {6, "p13"}, {7, " w14"}};
    std::vector<unifiedkit::Burst> bursts;
    std::string text;
    std::int64_t frame = std::uniform_int_distribution<int>(0, 6)(rng);
    int last = 0;
    for (int n = std::uniform_int_distribution<int>(1, 24)(rng); n > 0; --n) {
        int code = last;
        while (code == last) // a code repeated gives its token once
            code = std::uniform_int_distribution<int>(3, 7)(rng);
        bursts.push_back({frame, code - 2});
        text += pieces.at(code);
        last = code;
        frame += std::uniform_int_distribution<int>(2, 9)(rng);
    }
    BurstUtterance utterance;
    utterance.samples = unifiedkit::burstSamples((frame + std::uniform_int_distribution<int>(1, 20)(rng)) * 1280, bursts);
    utterance.tokens = bursts.size();
    std::string word;
    for (const char c : text + " ") {
        if (c == ' ') {
            if (!word.empty())
                utterance.words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return utterance;
}

TEST_F(StreamingWordConservation, UnifiedStreamKeepsEveryWordAcrossFinishResetAndReload) {
    const std::string stem = "parakeet_unified_encoder_streaming_70_7_7_int8";
    const fs::path models = unifiedkit::writeFolder(
        nextFolder(), {{stem, 107520}},
        {.joint = {.codeToToken = {{3, 10}, {4, 11}, {5, 12}, {6, 13}, {7, 14}}}});
    for (const Next next : {Next::reset, Next::reloadSameFolder}) {
        int failures = 0;
        for (std::uint32_t seed = 1; seed <= 8 && failures < 2; ++seed) {
            std::mt19937 rng(seed);
            StreamingUnifiedAsrManager manager(std::nullopt, UnifiedConfig::withContext(70, 7, 7),
                                               UnifiedEncoderPrecision::int8);
            manager.loadModels(models);
            const auto utterance = [&](const BurstUtterance &said, std::string &text, std::vector<double> &times) {
                std::size_t at = 0;
                feedInPieces(rng, said.samples.size(), [&](std::size_t n) {
                    manager.appendAudio(streamingkit::mono16kBuffer(
                        std::vector<float>(said.samples.begin() + static_cast<std::ptrdiff_t>(at),
                                           said.samples.begin() + static_cast<std::ptrdiff_t>(at + n))));
                    manager.processBufferedAudio();
                    at += n;
                });
                text = manager.finish();
                for (const TokenTiming &timing : manager.consumeTokenTimings())
                    times.push_back(timing.startTime);
            };
            const BurstUtterance first = burstUtterance(rng);
            const BurstUtterance second = burstUtterance(rng);
            TwoUtterances got;
            utterance(first, got.first, got.firstTimes);
            if (next == Next::reloadSameFolder)
                manager.loadModels(models);
            manager.reset();
            utterance(second, got.second, got.secondTimes);
            const std::string broken =
                brokenUtterances(first.words, second.words, got, first.tokens, second.tokens, false);
            if (!broken.empty()) {
                ++failures;
                ADD_FAILURE() << "unified stream, " << (next == Next::reset ? "finish, then reset()" : "finish, then a reload and reset()") << ", seed " << seed << ": " << broken;
            }
        }
    }
}

// The token-coded Parakeet set: a syllable of four frames at 100 Hz x symbol is the word of that symbol.
const std::vector<std::string> symbolWords{"", "one", "two", "three", "four", "five"};

std::vector<int> symbolSequence(std::mt19937 &rng, int low, int high) {
    std::vector<int> symbols;
    for (int n = std::uniform_int_distribution<int>(low, high)(rng); n > 0; --n) {
        int symbol = symbols.empty() ? 0 : symbols.back();
        while (symbol == (symbols.empty() ? 0 : symbols.back()))
            symbol = std::uniform_int_distribution<int>(1, 5)(rng);
        symbols.push_back(symbol);
    }
    return symbols;
}

std::vector<std::string> symbolTexts(const std::vector<int> &symbols) {
    std::vector<std::string> words;
    for (const int symbol : symbols)
        words.push_back(symbolWords[static_cast<std::size_t>(symbol)]);
    return words;
}

DuzezorEduzu::Vocabulary symbolVocabulary() {
    DuzezorEduzu::Vocabulary vocabulary;
    for (int symbol = 1; symbol <= 5; ++symbol)
        vocabulary[symbol] = tokencoded::kMarker + symbolWords[static_cast<std::size_t>(symbol)];
    return vocabulary;
}

// Windows start on whole encoder frames (chunk 64 frames, left 32, right 16).
TEST_F(StreamingWordConservation, SlidingWindowKeepsEveryWordAcrossFinishResetAndReload) {
    const AsrModels models = tokencoded::buildModelSet(temp.path(), {.vocabulary = symbolVocabulary()});
    for (const Next next : {Next::reset, Next::reloadSameFolder}) {
        int failures = 0;
        for (std::uint32_t seed = 1; seed <= 4 && failures < 2; ++seed) {
            std::mt19937 rng(seed);
            SlidingWindowAsrManager manager(
                SlidingWindowAsrConfig(5.12, 1.0, 2.56, 1.28, 10.0, 0.85, std::nullopt, std::nullopt));
            manager.loadModels(models);
            const auto utterance = [&](const std::vector<int> &symbols, std::string &text, std::vector<double> &times) {
                const std::vector<float> audio =
                    tokencoded::speak(symbols, 0.5f, 8, std::uniform_int_distribution<int>(6, 40)(rng));
                manager.startStreaming(AudioSource::microphone);
                std::size_t at = 0;
                feedInPieces(rng, audio.size(), [&](std::size_t n) {
                    manager.streamAudio(streamingkit::mono16kBuffer(
                        std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                           audio.begin() + static_cast<std::ptrdiff_t>(at + n))));
                    at += n;
                });
                text = manager.finish();
                for (const int frame : manager.accumulatedTokenTimestamps())
                    times.push_back(frame < 0 ? -1e9 : frame);
            };
            const std::vector<int> first = symbolSequence(rng, 3, 40);
            const std::vector<int> second = symbolSequence(rng, 3, 40);
            TwoUtterances got;
            utterance(first, got.first, got.firstTimes);
            if (next == Next::reloadSameFolder)
                manager.loadModels(models);
            manager.reset();
            utterance(second, got.second, got.secondTimes);
            const std::string broken = brokenUtterances(symbolTexts(first), symbolTexts(second), got,
                                                        first.size(), second.size(), false);
            if (!broken.empty()) {
                ++failures;
                ADD_FAILURE() << "sliding window, "
                              << (next == Next::reset ? "finish, then reset()" : "finish, then a reload and reset()")
                              << ", seed " << seed << ": " << broken;
            }
        }
    }
}

// The batch recogniser, one window or chunked past 15 s, then again after a reload of the same set.
TEST_F(StreamingWordConservation, BatchParakeetKeepsEveryWordBeforeAndAfterAReload) {
    const AsrModels models = tokencoded::buildModelSet(temp.path(), {.vocabulary = symbolVocabulary()});
    int failures = 0;
    for (std::uint32_t seed = 1; seed <= 6 && failures < 2; ++seed) {
        std::mt19937 rng(seed);
        AsrManager manager(ASRConfig::defaults(), models);
        const auto utterance = [&](const std::vector<int> &symbols, std::string &text, std::vector<double> &times) {
            const std::vector<float> audio =
                tokencoded::speak(symbols, 0.5f, 8, std::uniform_int_distribution<int>(6, 40)(rng));
            TdtDecoderState state = TdtDecoderState::make(2);
            const ASRResult result = AsrTranscription::transcribe(manager, audio, state, std::nullopt, {});
            text = result.text;
            for (const TokenTiming &timing : result.tokenTimings.value_or(std::vector<TokenTiming>{}))
                times.push_back(timing.startTime);
        };
        const std::vector<int> first = symbolSequence(rng, 1, 60);
        const std::vector<int> second = symbolSequence(rng, 1, 60);
        TwoUtterances got;
        utterance(first, got.first, got.firstTimes);
        manager.loadModels(models);
        utterance(second, got.second, got.secondTimes);
        const std::string broken =
            brokenUtterances(symbolTexts(first), symbolTexts(second), got, first.size(), second.size(), false);
        if (!broken.empty()) {
            ++failures;
            ADD_FAILURE() << "batch Parakeet, seed " << seed << ": " << broken;
        }
    }
}

// Multilingual Nemotron, 1120 ms chunks of fourteen frames: code c is one word (w2c, sometimes with p2c+1).
// Silent audio: the blank-span rescue hears no speech, so the words are the live stream's alone.
TEST_F(StreamingWordConservation, MultilingualNemotronKeepsEveryWordAcrossFinishResetAndReload) {
    constexpr std::size_t chunk = pipelinefixture::kChunkSamples;
    test_support::ScopedEnv speculative{"DUZEZOREDUZU_ENABLE_SMART_SPECULATIVE", nullptr};
    test_support::ScopedEnv tripleStage{"DUZEZOREDUZU_DISABLE_TRIPLE_STAGE", nullptr};
    for (const Next next : {Next::finishOnly, Next::reset, Next::reloadSameFolder, Next::reloadOtherFolder}) {
        int failures = 0;
        for (std::uint32_t seed = 1; seed <= 6 && failures < 2; ++seed) {
            std::mt19937 rng(seed);
            scriptkit::Script script;
            std::map<int, std::string> wordOfCode;
            for (int code = 1; code < scriptkit::kCodes; ++code) {
                std::vector<int> ids{2 * code};
                if (std::uniform_int_distribution<int>(0, 1)(rng) == 1)
                    ids.push_back(2 * code + 1);
                std::string word;
                for (const int id : ids)
                    word += (id % 2 == 0 ? "w" : "p") + std::to_string(id);
                wordOfCode[code] = word;
                script[code] = scriptkit::Code{ids};
            }
            const auto codesFrom = [&](int first, int last) {
                std::vector<int> codes;
                for (int code = first; code <= last; ++code)
                    codes.push_back(code);
                std::shuffle(codes.begin(), codes.end(), rng);
                codes.resize(static_cast<std::size_t>(std::uniform_int_distribution<int>(1, last - first + 1)(rng)));
                return codes;
            };
            const std::vector<int> codesA = codesFrom(1, 15);
            const std::vector<int> codesB = codesFrom(16, scriptkit::kCodes - 1);
            const auto wordsOf = [&](const std::vector<int> &codes) {
                std::vector<std::string> words;
                for (const int code : codes)
                    words.push_back(wordOfCode[code]);
                return words;
            };
            const auto tokensOf = [&](const std::vector<int> &codes) {
                std::size_t n = 0;
                for (const int code : codes)
                    n += script[code].tokens.size();
                return n;
            };
            auto rowsA = scriptOf(rng, codesA, 14, 0);
            auto rowsB = scriptOf(rng, codesB, 14, 0);
            const std::size_t firstChunks = rowsA.size();
            std::vector<std::vector<int>> codes = rowsA;
            std::vector<std::vector<int>> otherCodes = rowsB;
            std::vector<int> secondCodes = codesA;
            std::size_t secondChunks = firstChunks;
            if (next == Next::finishOnly) {
                codes.insert(codes.end(), rowsB.begin(), rowsB.end());
                secondCodes = codesB;
                secondChunks = rowsB.size();
            } else if (next == Next::reloadOtherFolder) {
                secondCodes = codesB;
                secondChunks = rowsB.size();
            }
            codes.push_back(std::vector<int>(14, 0));
            otherCodes.push_back(std::vector<int>(14, 0));
            const fs::path folderA = pipelinefixture::writeFolder(nextFolder(), {{codes}, script, {"decoder_joint"}});
            const fs::path folderB =
                pipelinefixture::writeFolder(nextFolder(), {{otherCodes}, script, {"decoder_joint"}});

            pipelinefixture::Manager manager;
            manager.loadModels(folderA);
            TwoUtterances got;
            const auto utterance = [&](std::size_t chunks, std::string &text, std::vector<double> &times) {
                const auto rest = static_cast<std::size_t>(std::uniform_int_distribution<int>(1, chunk - 1)(rng));
                feedInPieces(rng, (chunks - 1) * chunk + rest,
                             [&](std::size_t n) { manager.process(std::vector<float>(n, 0.0f)); });
                auto finished = manager.finishWithTokenTimings();
                text = finished.text;
                for (const TokenTiming &timing : finished.timings)
                    times.push_back(timing.startTime);
            };
            utterance(firstChunks, got.first, got.firstTimes);
            if (next == Next::reset)
                manager.reset();
            else if (next == Next::reloadSameFolder)
                manager.loadModels(folderA);
            else if (next == Next::reloadOtherFolder)
                manager.loadModels(folderB);
            utterance(secondChunks, got.second, got.secondTimes);
            const std::string broken = brokenUtterances(wordsOf(codesA), wordsOf(secondCodes), got, tokensOf(codesA),
                                                        tokensOf(secondCodes), next != Next::reset);
            if (!broken.empty()) {
                ++failures;
                ADD_FAILURE() << "multilingual Nemotron, " << nextName(next) << ", seed " << seed << ": " << broken;
            }
        }
    }
}

} // namespace
