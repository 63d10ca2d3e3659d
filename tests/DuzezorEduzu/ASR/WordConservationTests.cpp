// The text steps of recognition as rows of one word-conservation table: committing partial text, taking
// back revised tokens, vocabulary rescoring and keyword-spotter timing. Outside what a step means to change,
// every word comes out once, in order, separated as it was.

#include "tests/DuzezorEduzu/ASR/Paraformer/ParaformerTestModels.h"
#include "tests/DuzezorEduzu/ASR/Rescorer/RescoringRun.h"
#include "tests/support/CanaryModelFixture.h"
#include "tests/support/CohereModelFixture.h"
#include "tests/support/CtcModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WordConservation.h"

#include "DuzezorEduzu/ASR/Canary/CanaryKeywordBooster.h"
#include "DuzezorEduzu/ASR/Canary/CanaryManager.h"
#include "DuzezorEduzu/ASR/Canary/CanaryModels.h"
#include "DuzezorEduzu/ASR/Cohere/CoherePipeline.h"
#include "DuzezorEduzu/ASR/Paraformer/ParaformerManager.h"
#include "DuzezorEduzu/ASR/Paraformer/ParaformerModels.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceManager.h"
#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceModels.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowRendering.h"
#include "DuzezorEduzu/ASR/Shared/PunctuationCommitLayer.h"
#include "platform/sys/ManualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>

#include <nlohmann/json.hpp>

namespace {

using namespace DuzezorEduzu;
namespace conservation = testsupport::conservation;

// Partial texts that grow as a recogniser's do (the ghost text, then new words), committed now and then by
// a mark, an end of utterance or a manual commit; the last one ends the utterance.
conservation::Outcome commitLayerStep(const conservation::Input &input, std::uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    platform::sys::ManualClock clock(false); // no timer fires
    PunctuationCommitLayer layer(1.0, {".", "?", "!", "\xE3\x80\x82"}, true, clock);
    std::string ghost;
    for (std::size_t next = 0; next < input.words.size();) {
        std::string segment;
        for (int n = pick(1, 4); n > 0 && next < input.words.size(); --n, ++next)
            segment += (segment.empty() ? "" : input.separators[next - 1]) + input.words[next];
        ghost = layer.processPartialText(ghost.empty() ? segment : ghost + " " + segment).ghostText;
        if (const int commit = pick(0, 2); commit == 1) {
            layer.processEOU();
            ghost.clear();
        } else if (commit == 2) {
            layer.manualCommit();
            ghost.clear();
        }
    }
    return {layer.processEOU().committedText, {}};
}

std::string wordKey(const std::string &word) {
    std::string key;
    for (char c : word)
        if (!std::ispunct(static_cast<unsigned char>(c)))
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// Windows of one token per word; each later window may revise some tokens before it and decodes them
// again with its own new words, so the transcript must show every word once.
conservation::Outcome takeBackStep(const conservation::Input &input, std::uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    const auto textOf = [&input](const std::vector<int> &tokens) {
        std::string text;
        for (int token : tokens)
            text += (text.empty() ? "" : " ") + input.words[static_cast<std::size_t>(token)];
        return text;
    };
    SlidingWindowRendering rendering;
    std::string volatileText, confirmedText;
    std::size_t decoded = 0; // the stream holds the tokens of words [0, decoded)
    while (decoded < input.words.size()) {
        if (decoded > 1 && pick(0, 1) == 1) {
            const auto revised = static_cast<std::size_t>(pick(1, static_cast<int>(std::min<std::size_t>(3, decoded - 1))));
            for (const auto &revision : rendering.takeBack(revised, textOf))
                SlidingWindowRendering::revise(volatileText, confirmedText, revision);
            decoded -= revised;
        }
        std::vector<int> tokens;
        for (int n = pick(1, 4); n > 0 && decoded < input.words.size(); --n)
            tokens.push_back(static_cast<int>(decoded++));
        const std::string raw = textOf(tokens);
        rendering.append(tokens, raw, raw, {}, wordKey);
        volatileText = SlidingWindowAsrManager::appendingVolatile(volatileText, raw);
    }
    return {SlidingWindowAsrManager::appendingVolatile(confirmedText, volatileText), {}};
}

// One word is heard as the term and replaced; every other word stays.
conservation::Outcome rescorerStep(const conservation::Input &input, std::uint32_t seed, bool rescue,
                                   bool wordCentric) {
    static const rescoring_run::RescoringRun run;
    auto rescorer = run.rescorer({{"Kubernetes"}}, rescoring_run::configWithRescue(rescue));
    if (wordCentric)
        rescorer = rescorer.withBKTree(BKTree(rescorer.vocabulary().terms));
    const std::size_t heard = seed % input.words.size();
    std::vector<std::string> words = input.words;
    words[heard] = "kubernetez";
    std::string transcript;
    for (const std::string &word : words)
        transcript += (transcript.empty() ? "" : " ") + word;
    auto matrix = rescoring_run::silentMatrix(0.5 * static_cast<double>(words.size()) + 1.0);
    const double at = 0.5 * static_cast<double>(heard);
    rescoring_run::hear(matrix, at + 0.05, at + 0.45, run.encode("Kubernetes"));
    const auto output = rescorer.ctcTokenRescore(transcript, rescoring_run::evenlyTimed(transcript), matrix,
                                                 rescoring_run::frameSeconds, 3.0f, 0.5, 0.5f);
    return {output.text, {heard}};
}

// Each word stands for a term heard at increasing times; the detections, in time order, must name every
// heard term once, each within half a frame of where it was heard.
conservation::Outcome spotterTimingStep(const conservation::Input &input, std::uint32_t seed) {
    static const std::vector<std::string> names{"kafka", "postgres", "redis", "mongo", "nginx", "docker"};
    std::mt19937 rng(seed);
    static const rescoring_run::RescoringRun run;
    std::vector<rescoring_run::TermSpec> specs;
    for (std::size_t i = 0; i < input.words.size(); ++i)
        specs.push_back({names[i]});
    const auto rescorer = run.rescorer(specs);
    std::vector<double> heardAt;
    double at = 0.2;
    for (std::size_t i = 0; i < input.words.size(); ++i) {
        heardAt.push_back(at);
        at += 0.8 + 0.04 * std::uniform_int_distribution<int>(0, 20)(rng);
    }
    auto matrix = rescoring_run::silentMatrix(at + 1.0);
    for (std::size_t i = 0; i < input.words.size(); ++i)
        rescoring_run::hear(matrix, heardAt[i], heardAt[i] + 0.6, run.encode(names[i]));
    auto detections = rescorer.spotter()
                          .spotKeywordsFromLogProbs(matrix, rescoring_run::frameSeconds, rescorer.vocabulary())
                          .detections;
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto &a, const auto &b) { return a.startTime < b.startTime; });
    std::string text;
    for (const auto &detection : detections) {
        const auto name = std::find(names.begin(), names.end(), detection.term.text());
        if (name == names.end())
            continue;
        const auto i = static_cast<std::size_t>(name - names.begin());
        const bool timed = std::isfinite(detection.startTime) && detection.endTime >= detection.startTime &&
                           std::abs(detection.startTime - heardAt[i]) <= rescoring_run::frameSeconds / 2 + 1e-9;
        if (timed)
            text += (text.empty() ? "" : " ") + input.words[i];
    }
    return {text, {}};
}

// A word cut into `parts` pieces of about equal bytes, never inside a character.
std::vector<std::string> piecesOfWord(const std::string &word, std::size_t parts) {
    const auto boundary = [&](std::size_t at) {
        while (at < word.size() && (static_cast<unsigned char>(word[at]) & 0xC0) == 0x80)
            ++at;
        return at;
    };
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (std::size_t p = 1; p <= parts && from < word.size(); ++p) {
        const std::size_t to = p == parts ? word.size() : boundary(word.size() * p / parts);
        if (to > from)
            pieces.push_back(word.substr(from, to - from));
        from = to;
    }
    return pieces;
}

// Paraformer's timestamp road: each word as one to three pieces ("▁ab@@", "cd@@", "e3"), integrate-and-fire
// weights of a realistic utterance (a token over three to ten frames of 60 ms, its weights summing to about
// one, small weights in the pauses) and audio loud where the tokens are. Every word comes out once, with a
// time inside the audio, never before the word before it.
conservation::Outcome paraformerTimestampStep(const conservation::Input &input, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(rng); };
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    std::vector<std::string> tokens;
    for (const std::string &word : input.words) {
        const auto pieces = piecesOfWord(word, static_cast<std::size_t>(pick(1, 3)));
        for (std::size_t p = 0; p < pieces.size(); ++p)
            tokens.push_back((p == 0 ? "\xE2\x96\x81" : "") + pieces[p] + (p + 1 < pieces.size() ? "@@" : ""));
    }
    constexpr std::size_t frameSamples = 960; // 60 ms
    std::vector<float> alphas;
    std::vector<float> audio;
    const auto pause = [&](int frames) {
        for (int f = 0; f < frames; ++f) {
            alphas.push_back(static_cast<float>(uniform(0.0, 0.02)));
            audio.insert(audio.end(), frameSamples, 0.0f);
        }
    };
    pause(pick(2, 8));
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        const int frames = pick(3, 10);
        const double total = uniform(0.9, 1.1);
        for (int f = 0; f < frames; ++f) {
            alphas.push_back(static_cast<float>(total / frames));
            for (std::size_t i = 0; i < frameSamples; ++i)
                audio.push_back(0.3f * static_cast<float>(std::sin(0.2 * static_cast<double>(audio.size()))));
        }
        if (pick(0, 2) == 0)
            pause(pick(1, 6));
    }
    pause(pick(2, 8));
    const auto segments = ParaformerManager::placeTokens(tokens, alphas, audio);
    const double duration = static_cast<double>(audio.size()) / 16000.0;
    std::string text;
    double before = 0.0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto &segment = segments[i];
        if (!(segment.startTime >= before) || !(segment.endTime >= segment.startTime) || segment.endTime > duration + 1e-9)
            return {"segment " + std::to_string(i) + " is timed out of order or past the audio", {}};
        before = segment.startTime;
        text += (text.empty() ? "" : " ") + segment.text;
    }
    return {text, {}};
}

TEST(WordConservation, TextStepsKeepEveryWordOutsideWhatTheyChange) {
    const std::vector<std::string> punctuation{",", ".", "?", "!", ";", ":", "\xE3\x80\x82"};
    conservation::Pieces words;
    words.specials = punctuation;
    conservation::Pieces terms; // one word per heard term
    terms.maxWords = 6;
    conservation::Pieces utterance = words; // 1 to 60 words: up to the 30 s Paraformer hears
    utterance.maxWords = 60;
    conservation::runTable({
        {"commit layer: commits and the end of the utterance", words, commitLayerStep},
        {"take-back of revised tokens", words, takeBackStep},
        {"rescorer, term by term", words,
         [](const auto &input, std::uint32_t seed) { return rescorerStep(input, seed, false, false); }},
        {"rescorer, term by term with the spotter rescue", words,
         [](const auto &input, std::uint32_t seed) { return rescorerStep(input, seed, true, false); }},
        {"rescorer, word by word", words,
         [](const auto &input, std::uint32_t seed) { return rescorerStep(input, seed, false, true); }},
        {"keyword spotter timing", terms, spotterTimingStep},
        {"Paraformer timestamp placement", utterance, paraformerTimestampStep},
    });
}

// The Paraformer models end to end: each word as one to three pieces ("▁ab@@", "cd@@", "e3"), each piece a
// code of the frame-coded set. Its plain text and its timestamped words are two reports of one recognition:
// both hold every word once, in order, and the timed words never go back in time.
TEST(WordConservation, ParaformerTextAndTimedWordsKeepEveryWord) {
    namespace fc = testsupport::framecoded;
    test_support::TempFolder root{"paraformer-words"};
    int sets = 0;
    // The recognition of one input, written as its own model set.
    const auto recognise = [&](const conservation::Input &input, std::uint32_t seed) {
        std::mt19937 rng(seed);
        std::vector<std::string> vocabulary{"<blank>", "<s>", "</s>"};
        std::vector<int> codes;
        for (const std::string &word : input.words) {
            const auto pieces = piecesOfWord(word, std::uniform_int_distribution<std::size_t>(1, 3)(rng));
            for (std::size_t p = 0; p < pieces.size(); ++p) {
                vocabulary.push_back((p == 0 ? "\xE2\x96\x81" : "") + pieces[p] + (p + 1 < pieces.size() ? "@@" : ""));
                codes.push_back(static_cast<int>(vocabulary.size()) - 3);
            }
        }
        std::map<int, int> channelToId;
        for (const int code : codes)
            channelToId[code] = code + 2;
        const auto folder = root.path() / ("set" + std::to_string(sets++));
        paraformertest::writeSet(folder, {.decoder = {.vocabularySize = static_cast<int>(vocabulary.size()),
                                                      .channelToId = channelToId},
                                          .withVocabulary = false});
        fc::writeVocabulary(folder, vocabulary);
        ParaformerManager manager(ParaformerModels::load(folder));
        const std::vector<float> audio = paraformertest::audioFor(codes);
        return std::pair{manager.transcribe(audio), manager.transcribeWithTimestamps(audio)};
    };
    conservation::Pieces words;
    words.specials = {",", ".", "?", "\xE3\x80\x82"};
    words.maxWords = 40; // at most 120 pieces: within the decoder's 128
    conservation::runTable(
        {
            {"Paraformer plain text", words,
             [&](const conservation::Input &input, std::uint32_t seed) {
                 return conservation::Outcome{recognise(input, seed).first, {}};
             }},
            {"Paraformer timestamped words", words,
             [&](const conservation::Input &input, std::uint32_t seed) {
                 std::string text;
                 double before = 0.0;
                 for (const auto &segment : recognise(input, seed).second) {
                     if (!(segment.startTime >= before) || !(segment.endTime >= segment.startTime))
                         return conservation::Outcome{"timed out of order at '" + segment.text + "'", {}};
                     before = segment.startTime;
                     text += (text.empty() ? "" : " ") + segment.text;
                 }
                 return conservation::Outcome{text, {}};
             }},
        },
        25);
}

// The SenseVoice models end to end: each word as one to three pieces, the first with the word marker, each
// a code held over one to three frames, with blank frames between some; the query positions read tags.
TEST(WordConservation, SenseVoiceTextKeepsEveryWord) {
    namespace fc = testsupport::framecoded;
    test_support::TempFolder root{"sensevoice-words"};
    int sets = 0;
    conservation::Pieces words;
    words.specials = {",", ".", "?", "!", "\xE3\x80\x82"};
    words.maxWords = 40;
    conservation::runTable(
        {{"SenseVoice text", words,
          [&](const conservation::Input &input, std::uint32_t seed) {
              std::mt19937 rng(seed);
              const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
              std::vector<std::string> vocabulary{"<blank>", "<|en|>", "<|NEUTRAL|>", "<|withitn|>"};
              std::map<int, int> channelToId{{0, 0}};
              std::vector<std::vector<float>> frames;
              const auto frame = [&](int channel) {
                  std::vector<float> values(fc::kFeatureWidth, 0.0f);
                  values[static_cast<std::size_t>(channel)] = 1.0f;
                  frames.push_back(values);
              };
              for (const std::string &word : input.words) {
                  const auto pieces = piecesOfWord(word, static_cast<std::size_t>(pick(1, 3)));
                  for (std::size_t p = 0; p < pieces.size(); ++p) {
                      vocabulary.push_back((p == 0 ? "\xE2\x96\x81" : "") + pieces[p]);
                      const int channel = static_cast<int>(vocabulary.size()) - 4;
                      channelToId[channel] = static_cast<int>(vocabulary.size()) - 1;
                      for (int n = pick(1, 3); n > 0; --n)
                          frame(channel);
                      for (int n = pick(0, 2) == 0 ? pick(1, 3) : 0; n > 0; --n)
                          frame(0);
                  }
              }
              const auto folder = root.path() / ("set" + std::to_string(sets++));
              fc::writePreprocessor(folder, {"SenseVoicePreprocessor"});
              fc::writeSenseVoiceEncoder(folder, {.vocabularySize = static_cast<int>(vocabulary.size()),
                                                  .channelToId = channelToId,
                                                  .queryIds = {1, 2, 0, 3}});
              fc::writeVocabulary(folder, vocabulary);
              SenseVoiceManager manager(SenseVoiceModels::load(folder));
              return conservation::Outcome{manager.transcribe(fc::audioFromFrames(frames)), {}};
          }}},
        25);
}

// A word as tokens of a sentence-piece vocabulary: its letters as one to three pieces, the first with the
// word marker, and a mark that ends it as a piece of its own.
std::vector<std::string> tokenPiecesOfWord(const std::string &word, std::mt19937 &rng, std::size_t fewestParts = 1) {
    std::size_t body = word.size();
    while (body > 0 && std::ispunct(static_cast<unsigned char>(word[body - 1])))
        --body;
    std::vector<std::string> pieces =
        piecesOfWord(word.substr(0, body), std::uniform_int_distribution<std::size_t>(fewestParts, 3)(rng));
    pieces.front() = "\xE2\x96\x81" + pieces.front();
    if (body < word.size())
        pieces.push_back(word.substr(body));
    return pieces;
}

// The Canary models end to end. Each word is one to four tokens, and now and then a special token such as
// "<|pnc|>" stands between two words; the decoder says the tokens of each window. The long row places the
// tokens 0.25 to 0.55 s apart over more than one 15 s window, so each window holds the tokens it hears and
// its neighbours share those of the 3 s they overlap.
TEST(WordConservation, CanaryTextKeepsEveryWordInOneWindowAndAcrossWindows) {
    namespace cf = testsupport::canary;
    test_support::TempFolder root{"canary-words"};
    int sets = 0;
    const std::vector<int32_t> prompt{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};
    const auto recognise = [&](const conservation::Input &input, std::uint32_t seed, bool longAudio) {
        std::mt19937 rng(seed);
        const auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(rng); };
        // Each token said has an id of its own: in one window an id is followed by one token only.
        std::map<int, std::string> vocabulary;
        std::vector<int> tokens;
        const auto say = [&](const std::string &piece) {
            const int id = 20 + static_cast<int>(vocabulary.size());
            vocabulary[id] = piece;
            tokens.push_back(id);
        };
        for (const std::string &word : input.words) {
            if (!tokens.empty() && std::uniform_int_distribution<int>(0, 7)(rng) == 0)
                say(std::uniform_int_distribution<int>(0, 1)(rng) == 0 ? "<|pnc|>" : "<|en|>");
            for (const std::string &piece : tokenPiecesOfWord(word, rng))
                say(piece);
        }
        std::vector<std::vector<int>> windows;
        std::map<std::size_t, int> codes;
        std::size_t samples = 160000;
        if (!longAudio) {
            windows.push_back(tokens);
            codes[0] = tokens.front();
        } else {
            std::vector<double> times;
            double at = 0.3;
            for (std::size_t i = 0; i < tokens.size(); ++i, at += uniform(0.25, 0.55))
                times.push_back(at);
            samples = static_cast<std::size_t>((at + 0.5) * 16000.0);
            for (std::size_t start = 0;; start += 192000) {
                std::vector<int> heard;
                for (std::size_t i = 0; i < tokens.size(); ++i)
                    if (times[i] * 16000.0 >= static_cast<double>(start) && times[i] * 16000.0 < static_cast<double>(start + 240000))
                        heard.push_back(tokens[i]);
                if (!heard.empty())
                    codes[start] = heard.front();
                windows.push_back(heard);
                if (start + 240000 >= samples)
                    break;
            }
        }
        const auto folder = root.path() / ("set" + std::to_string(sets++));
        cf::writeSet(folder, {.decoder = cf::scriptedWindows(windows)});
        cf::writeVocabulary(folder, 0, vocabulary);
        CanaryManager manager(CanaryModels::load(folder, CanaryPrecision::int4), prompt);
        return conservation::Outcome{manager.transcribe(cf::audioWithCodes(samples, codes)), {}};
    };
    conservation::Pieces words;
    words.specials = {",", ".", "?", "!"};
    words.maxWords = 25;
    conservation::Pieces longSpeech = words; // at least 60 tokens: more than 15 s
    longSpeech.minWords = 60;
    longSpeech.maxWords = 90;
    conservation::runTable(
        {
            {"Canary, one window", words,
             [&](const conservation::Input &input, std::uint32_t seed) { return recognise(input, seed, false); }},
            {"Canary, long audio in overlapping windows", longSpeech,
             [&](const conservation::Input &input, std::uint32_t seed) { return recognise(input, seed, true); }},
        },
        12);
}

// The Cohere models end to end: after the prompt the decoder says each word as one to four tokens, some
// pieces spelled as byte tokens ("<0x61>"), with special tokens between some words. The long row speaks
// 36 to 51 s, at most 2.5 tokens a second, the tokens evenly spread: the first 35 s chunk says those it
// hears, and the shorter last chunk those from 30 s on.
TEST(WordConservation, CohereTextKeepsEveryWordInOneChunkAndAcrossChunks) {
    test_support::TempFolder root{"cohere-words"};
    int sets = 0;
    const CoherePipeline pipeline(std::make_shared<const CohereMelSpectrogram>(CohereMelSpectrogram::Config{
        16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, 5.9604645e-8f, 1e-5f}));
    const auto recognise = [&](const conservation::Input &input, std::uint32_t seed, bool longAudio) {
        std::mt19937 rng(seed);
        constexpr int64_t eos = 3;
        nlohmann::json vocabulary = {{"16", "<|emo:undefined|>"}, {"17", "<|nospeech|>"}};
        std::vector<int64_t> tokens;
        int64_t next = 20;
        const auto say = [&](const std::string &piece) {
            vocabulary[std::to_string(next)] = piece;
            tokens.push_back(next++);
        };
        for (const std::string &word : input.words) {
            if (!tokens.empty() && std::uniform_int_distribution<int>(0, 7)(rng) == 0)
                tokens.push_back(std::uniform_int_distribution<int>(16, 17)(rng));
            for (const std::string &piece : tokenPiecesOfWord(word, rng, longAudio ? 2 : 1)) {
                const bool asBytes = !longAudio && piece.size() <= 4 && !piece.starts_with("\xE2\x96\x81") &&
                                     std::uniform_int_distribution<int>(0, 2)(rng) == 0;
                if (!asBytes) {
                    say(piece);
                    continue;
                }
                for (const unsigned char byte : piece) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "<0x%02X>", byte);
                    say(hex);
                }
            }
        }
        const std::vector<int64_t> prompt{7, 8, eos, 9, 10, eos, 11, 12, eos}; // the prompt's steps
        const auto script = [&](std::vector<int64_t> said) {
            said.insert(said.begin(), prompt.begin(), prompt.end());
            said.push_back(eos);
            return said;
        };
        test_support::CohereTestDecoderShape decoder{.vocabSize = next + 1};
        double seconds = 1.0;
        if (!longAudio) {
            decoder.steps = script(tokens);
        } else {
            seconds = std::max(36.0, static_cast<double>(tokens.size()) / 2.5);
            std::vector<int64_t> first, last;
            for (std::size_t i = 0; i < tokens.size(); ++i) {
                const double at = (static_cast<double>(i) + std::uniform_real_distribution<double>(0.2, 0.8)(rng)) *
                                  seconds / static_cast<double>(tokens.size());
                if (at < 35.0)
                    first.push_back(tokens[i]);
                if (at >= 30.0)
                    last.push_back(tokens[i]);
            }
            decoder.steps = script(first);
            decoder.shortChunkSteps = script(last);
        }
        std::vector<float> audio(static_cast<std::size_t>(seconds * 16000.0));
        for (std::size_t i = 0; i < audio.size(); ++i)
            audio[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
        const auto folder = root.path() / ("set" + std::to_string(sets++));
        test_support::cohereTestEncoder(folder);
        test_support::cohereTestDecoder(folder, decoder);
        test_support::cohereTestVocabulary(folder, vocabulary.dump());
        const auto models = CoherePipeline::loadModels(folder, folder, folder, CoherePipeline::DecoderVariant::v2,
                                                       platform::coreml::MLComputeUnits::cpuOnly);
        const auto result = longAudio
                                ? pipeline.transcribeLong(audio, models, CohereAsrConfig::Language::english, 98, 1.0f, 0)
                                : pipeline.transcribe(audio, models, CohereAsrConfig::Language::english, 98, 1.0f, 0);
        return conservation::Outcome{result.text, {}};
    };
    conservation::Pieces words;
    words.specials = {",", ".", "?", "!"};
    words.maxWords = 10; // at most 98 tokens are said
    conservation::Pieces longSpeech = words; // 50 to 128 tokens: two chunks, the second shorter
    longSpeech.minWords = 25;
    longSpeech.maxWords = 32;
    conservation::runTable(
        {
            {"Cohere, one chunk", words,
             [&](const conservation::Input &input, std::uint32_t seed) { return recognise(input, seed, false); }},
            {"Cohere, long audio in overlapping chunks", longSpeech,
             [&](const conservation::Input &input, std::uint32_t seed) { return recognise(input, seed, true); }},
        },
        20);
}

// The Canary keyword booster: a term heard over one word replaces it or goes in beside it; every other
// word stays, and the change does not spread to its neighbours.
TEST(WordConservation, CanaryBoosterChangesOnlyWhereTheTermWasHeard) {
    static const test_support::TempFolder folder{"canary-booster-words"};
    test_support::writeBpeTokenizerJson(folder.path(), test_support::exampleBpeTokenizer());
    const std::shared_ptr<const CtcTokenizer> tokenizer(CtcTokenizer::load(folder.path()));
    const auto booster = [&](bool insertOnMiss) {
        CtcModels none{nullptr, nullptr, {}, {}, CtcModelVariant::ctc110m};
        return CanaryKeywordBooster(CtcKeywordSpotter(std::move(none), 1024), tokenizer, -5.0f, 0.8f, 0.97f,
                                    insertOnMiss, -3.0f);
    };
    // Without insertion the heard word is misspelt in the transcript; with it, the term is missing and
    // goes in next to the word where it was heard.
    const auto correct = [&](const conservation::Input &input, std::uint32_t seed, bool insertOnMiss) {
        const std::size_t heard = seed % input.words.size();
        std::string transcript;
        for (std::size_t i = 0; i < input.words.size(); ++i)
            transcript += (i == 0 ? "" : " ") +
                          (i == heard && !insertOnMiss ? std::string("kubernates") : input.words[i]);
        const double at = 0.5 * static_cast<double>(heard);
        const CtcKeywordSpotter::KeywordDetection detection{CustomVocabularyTerm("Kubernetes"), -1.0f, 50, 10, 20,
                                                            at, at + 0.4};
        const auto samples = static_cast<std::size_t>(8000 * input.words.size());
        return conservation::Outcome{booster(insertOnMiss).correct({detection}, transcript, samples).text, {heard}};
    };
    // The same through the CTC models: the term's tokens are heard in the audio where the word was said.
    static const test_support::TempFolder models{"canary-booster-models"};
    test_support::writeCtcTokenAudioModelFolder(models.path());
    const CanaryKeywordBooster listening(
        CtcKeywordSpotter(CtcModels::loadDirect(models.path(), CtcModelVariant::ctc110m), test_support::ctcTokenAudioBlank),
        CtcTokenizer::load(models.path()), -4.0f, 0.8f, 0.97f, false, -4.0f);
    const auto boost = [&](const conservation::Input &input, std::uint32_t seed) {
        const std::size_t heard = seed % input.words.size();
        std::string transcript;
        for (std::size_t i = 0; i < input.words.size(); ++i)
            transcript += (i == 0 ? "" : " ") + (i == heard ? std::string("kubernates") : input.words[i]);
        std::vector<float> audio = test_support::ctcTokenAudioSilence(1.0 + static_cast<double>(input.words.size()));
        std::vector<int> tokens;
        for (const int token : listening.tokenizer()->encode("kubernetes")) {
            tokens.push_back(token);
            tokens.push_back(test_support::ctcTokenAudioBlank);
        }
        test_support::writeCtcTokenAudio(audio, 0.5 + static_cast<double>(heard), tokens);
        const CustomVocabularyContext vocabulary({CustomVocabularyTerm("Kubernetes")}, 0.5f, -12.0f, 0.5f, 0.5f, 3);
        const std::string text = listening.boost(transcript, audio, vocabulary).text;
        if (text.find("Kubernetes") == std::string::npos)
            return conservation::Outcome{"(the term was not applied) " + text, {}};
        return conservation::Outcome{text, {heard}};
    };
    conservation::Pieces words;
    words.specials = {",", ".", "?"};
    conservation::Pieces spoken = words; // up to 31 s: three of the spotter's 15 s windows, 13 s apart
    spoken.maxWords = 30;
    conservation::runTable({
        {"Canary booster over the CTC models", spoken, boost},
        {"Canary booster correction", words,
         [&](const auto &input, std::uint32_t seed) { return correct(input, seed, false); }},
        {"Canary booster inserting a missed term", words,
         [&](const auto &input, std::uint32_t seed) { return correct(input, seed, true); }},
    });
}

// The check itself: a word glued to the next, a word doubled, a word lost and two words swapped are each
// reported; a change inside the span is not.
TEST(WordConservation, TheCheckReportsEachWayOfLosingAWord) {
    const conservation::Input input{{"one", "two", "three"}, {" ", "  "}};
    const struct {
        std::string output;
        std::set<std::size_t> changed;
        bool conserved;
    } cases[] = {
        {"one two  three", {}, true},  {"onetwo  three", {}, false}, {"one two two  three", {}, false},
        {"one  three", {}, false},     {"two one  three", {}, false}, {"one 2  three", {1}, true},
        {"one two three", {}, false}, // the double space was lost
    };
    for (const auto &c : cases)
        EXPECT_EQ(conservation::check(input, {c.output, c.changed}).empty(), c.conserved) << c.output;
}

} // namespace
