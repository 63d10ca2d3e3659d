// Vocabulary boosting over 60 s of token-coded fixture audio with a 150-word transcript, for 10 and 100
// terms. The model passes run once, outside the timing; what is timed is the rescoring that follows the
// log-probabilities (drivers, spotter rescue, arbitration), as a real-time factor and against the
// spotter's search of the same terms over the same matrix.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.h"

#include "tests/support/CtcModelFixture.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>

namespace {

using DuzezorEduzu::CtcModels;
using DuzezorEduzu::CtcModelVariant;
using DuzezorEduzu::CustomVocabularyTerm;
using DuzezorEduzu::TokenTiming;
using DuzezorEduzu::VocabularyBoostingSession;

constexpr double rescoreBenchSeconds = 60.0;
constexpr int rescoreBenchWords = 150;
constexpr double rescoreBenchWordSeconds = rescoreBenchSeconds / rescoreBenchWords;

std::string rescoreBenchWord(std::mt19937 &rng, int shortest, int longest) {
    std::uniform_int_distribution<int> length(shortest, longest);
    std::uniform_int_distribution<int> letter(0, 25);
    std::string word;
    for (int n = length(rng); n > 0; --n)
        word += static_cast<char>('a' + letter(rng));
    return word;
}

// One letter of the word changed: what a recogniser might have written for the term.
std::string rescoreBenchMisspelt(std::string word, std::mt19937 &rng) {
    std::uniform_int_distribution<std::size_t> at(0, word.size() - 1);
    char &c = word[at(rng)];
    c = c == 'z' ? 'a' : static_cast<char>(c + 1);
    return word;
}

struct RescoreBenchRun {
    test_support::TempFolder home{"rescorebench"};
    std::optional<VocabularyBoostingSession> session;
    std::string transcript;
    std::vector<TokenTiming> tokens;
    std::vector<float> audio;
};

// Every tenth word is a misspelt term, and the audio carries the term's tokens from that word's start.
std::unique_ptr<RescoreBenchRun> rescoreBenchSetUp(int termCount) {
    auto run = std::make_unique<RescoreBenchRun>();
    ::setenv("XDG_DATA_HOME", run->home.path().c_str(), 1);
    const auto folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    test_support::writeCtcTokenAudioModelFolder(folder);
    const CtcModels models = CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
    const auto tokenizer = DuzezorEduzu::CtcTokenizer::load(folder);

    std::mt19937 rng(static_cast<unsigned>(termCount));
    std::vector<CustomVocabularyTerm> terms;
    std::vector<std::string> termTexts;
    for (int i = 0; i < termCount; ++i) {
        termTexts.push_back(rescoreBenchWord(rng, 5, 9));
        terms.emplace_back(termTexts.back());
    }
    run->session.emplace(DuzezorEduzu::CustomVocabularyContext(terms, 0.5f, -12.0f, 0.52f, 0.54f, 3), models);

    run->audio = test_support::ctcTokenAudioSilence(rescoreBenchSeconds);
    for (int i = 0; i < rescoreBenchWords; ++i) {
        const double start = i * rescoreBenchWordSeconds;
        std::string word = rescoreBenchWord(rng, 3, 8);
        if (i % 10 == 5) {
            const std::string &term = termTexts[static_cast<std::size_t>(i / 10) % termTexts.size()];
            word = rescoreBenchMisspelt(term, rng);
            test_support::writeCtcTokenAudio(run->audio, start, tokenizer->encode(term));
        }
        run->transcript += (i == 0 ? "" : " ") + word;
        run->tokens.push_back(
            {"\u2581" + word, 0, start + 0.02, start + rescoreBenchWordSeconds - 0.02, 1.0f});
    }
    run->audio.resize(static_cast<std::size_t>(rescoreBenchSeconds * 16000.0),
                      test_support::ctcTokenAudioBlank);
    return run;
}

double rescoreBenchElapsed(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_VocabularyRescore(benchmark::State &state) {
    const auto run = rescoreBenchSetUp(static_cast<int>(state.range(0)));
    const VocabularyBoostingSession &session = *run->session;
    // The model passes, once.
    const auto spotted = session.spotter().spotKeywordsWithLogProbs(run->audio, session.vocabulary());
    double rescoreSeconds = 0;
    double searchSeconds = 0;
    std::size_t replacements = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const auto output = session.rescorer().ctcTokenRescore(
            run->transcript, run->tokens, spotted.logProbs, spotted.frameDuration,
            session.vocabSizeConfig().cbw, 0.5, session.similarityThreshold());
        const double rescore = rescoreBenchElapsed(start);
        state.SetIterationTime(rescore);
        replacements = output.replacements.size();
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(session.spotter().spotKeywordsFromLogProbs(
            spotted.logProbs, spotted.frameDuration, session.vocabulary()));
        const double search = rescoreBenchElapsed(start);
        // The fastest of each: the machine is shared, and load only ever adds time.
        rescoreSeconds = rescoreSeconds == 0 ? rescore : std::min(rescoreSeconds, rescore);
        searchSeconds = searchSeconds == 0 ? search : std::min(searchSeconds, search);
    }
    state.counters["frames"] = static_cast<double>(spotted.logProbs.size());
    state.counters["detections"] = static_cast<double>(spotted.detections.size());
    state.counters["replacements"] = static_cast<double>(replacements);
    state.counters["rescoreMs"] = rescoreSeconds * 1e3;
    state.counters["realTimeFactor"] = rescoreBenchSeconds / rescoreSeconds;
    state.counters["spotterSearchMs"] = searchSeconds * 1e3;
    state.counters["rescoreOverSearch"] = rescoreSeconds / searchSeconds;
}
BENCHMARK(BM_VocabularyRescore)
    ->Arg(10)
    ->Arg(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace

BENCHMARK_MAIN();
