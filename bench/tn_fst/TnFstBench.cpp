// Grammar normalisation per language, all in one run:
//   load_over_inflate       loading each member (inflate, parse, properties) over inflating it alone
//                           (target: at most 3)
//   tn_fst_over_classify    nemo_tn_fst over the classify run alone on the same sentences (target: at
//                           most 2.5; verbalizing, the post grammar and respacing must not dominate)
//   heap_over_decompressed  the loaded grammars' heap over their decompressed bytes
// English also reports (no target) fst_over_rules, nemo_tn_fst over nemo_tn_normalize_sentence on the
// same sentences. Every language reports read_ahead_speedup, the driver run without the grammars'
// read-ahead tables over nemo_tn_fst (no target: it shows what reading ahead buys each language).
// BM_TnFstEnglishText times nemo_tn_fst on one text of 1,000 plain words per word, against the
// figure recorded before the runner read ahead (target: at least 10 times faster). Languages written with
// blanks report real_time_factor, the time to speak the sentences at 150 words per minute over the time
// nemo_tn_fst takes for them; Mandarin and Japanese, written without blanks, count 7 characters a second
// instead (target: at least 200). The timed loop is nemo_tn_fst over the language's sentences.
#include "EnglishSentences.h"
#include "GermanSentences.h"
#include "HindiSentences.h"
#include "JoinedSentences.h"
#include "RomanceSentences.h"
#include "lexaro/fst/Driver.h"
#include "lexaro/fst/EmbeddedMembers.h"
#include "lexaro/fst/Engine.h"
#include "lexaro/fst/Grammars.h"
#include "lexaro/fst/LoadGz.h"
#include "lexaro/nemo.h"
#include "tests/support/LetterWords.h"

#include <benchmark/benchmark.h>
#include <fst/vector-fst.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using BenchClock = std::chrono::steady_clock;

struct TnFstLanguage {
    const char *code;
    const lexaro::fst::LazyGrammar *classify, *verbalize, *post;
    const char *joiner;
    std::vector<std::string> members;
    std::vector<const char *> sentences;
};

// Best of a few rounds of `repeats` calls, in nanoseconds per call.
template <class Work> double bestTimeNs(int repeats, Work work) {
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const auto start = BenchClock::now();
        for (int i = 0; i < repeats; ++i)
            work();
        const std::chrono::duration<double, std::nano> spent = BenchClock::now() - start;
        best = std::min(best, spent.count() / repeats);
    }
    return best;
}

struct FirstUseFigures {
    double loadOverInflate = 0;
    double heapOverDecompressed = 0;
};

FirstUseFigures firstUse(const TnFstLanguage &language) {
    double inflateNs = 0, loadNs = 0;
    double heapBytes = 0, decompressedBytes = 0;
    for (const auto &name : language.members) {
        const auto member = lexaro::fst::embedded_member(name);
        inflateNs += bestTimeNs(20, [&] { benchmark::DoNotOptimize(lexaro::fst::inflate_member(member)); });
        loadNs += bestTimeNs(20, [&] { benchmark::DoNotOptimize(lexaro::fst::load_gz(member)); });
        decompressedBytes += static_cast<double>(lexaro::fst::inflate_member(member)->size());
        const auto before = mallinfo2().uordblks;
        auto kept = std::make_unique<lexaro::fst::Grammar>(lexaro::fst::load_gz(member));
        heapBytes += static_cast<double>(mallinfo2().uordblks - before);
    }
    return {loadNs / inflateNs, heapBytes / decompressedBytes};
}

void runTnFst(const TnFstLanguage &language) {
    for (const char *sentence : language.sentences) {
        char *result = nemo_tn_fst(sentence, language.code);
        benchmark::DoNotOptimize(result);
        nemo_free_string(result);
    }
}

void runRules(const TnFstLanguage &language) {
    for (const char *sentence : language.sentences) {
        char *result = nemo_tn_normalize_sentence(sentence);
        benchmark::DoNotOptimize(result);
        nemo_free_string(result);
    }
}

double spokenSeconds(const TnFstLanguage &language) {
    constexpr double kWordsPerMinute = 150;
    double words = 0;
    for (const char *sentence : language.sentences) {
        bool inWord = false;
        for (const char *c = sentence; *c != '\0'; ++c) {
            const bool blank = *c == ' ';
            words += !blank && !inWord ? 1 : 0;
            inWord = !blank;
        }
    }
    return words / kWordsPerMinute * 60;
}

// Characters (not bytes, blanks left out) at 7 a second.
double spokenSecondsByCharacters(const TnFstLanguage &language) {
    constexpr double kCharactersPerSecond = 7;
    double characters = 0;
    for (const char *sentence : language.sentences)
        for (const char *c = sentence; *c != '\0'; ++c) {
            const auto byte = static_cast<unsigned char>(*c);
            characters += (byte & 0xC0) != 0x80 && byte != ' ' ? 1 : 0;
        }
    return characters / kCharactersPerSecond;
}

void runClassify(const TnFstLanguage &language) {
    const auto &readAhead = language.classify->readAhead();
    for (const char *sentence : language.sentences)
        benchmark::DoNotOptimize(lexaro::fst::engine::apply(**language.classify, &readAhead, sentence));
}

// The driver with every state of each composition built.
void runWithoutReadAhead(const TnFstLanguage &language) {
    const auto *post = language.post != nullptr ? &**language.post : nullptr;
    for (const char *sentence : language.sentences)
        benchmark::DoNotOptimize(lexaro::fst::driver::normalize(**language.classify, **language.verbalize,
                                                                post, sentence, language.joiner));
}

void BM_TnFst(benchmark::State &state, const TnFstLanguage &language) {
    const auto figures = firstUse(language);
    runTnFst(language); // loads the language's grammars
    // About 200 sentences a round: every language has a large set.
    const int repeats = std::clamp(200 / static_cast<int>(language.sentences.size()), 1, 50);
    const double tnFstNs = bestTimeNs(repeats, [&] { runTnFst(language); });
    const double classifyNs = bestTimeNs(repeats, [&] { runClassify(language); });
    const double withoutReadAheadNs = bestTimeNs(repeats, [&] { runWithoutReadAhead(language); });
    for (auto _ : state)
        runTnFst(language);
    state.counters["load_over_inflate"] = figures.loadOverInflate;
    state.counters["tn_fst_over_classify"] = tnFstNs / classifyNs;
    state.counters["heap_over_decompressed"] = figures.heapOverDecompressed;
    state.counters["read_ahead_speedup"] = withoutReadAheadNs / tnFstNs;
    const std::string_view code = language.code;
    if (code == "en") {
        const double rulesNs = bestTimeNs(1, [&] { runRules(language); });
        state.counters["fst_over_rules"] = tnFstNs / rulesNs;
    }
    if (code == "ja" || code == "zh")
        state.counters["real_time_factor"] = spokenSecondsByCharacters(language) * 1e9 / tnFstNs;
    else
        state.counters["real_time_factor"] = spokenSeconds(language) * 1e9 / tnFstNs;
    state.counters["sentences_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * language.sentences.size()), benchmark::Counter::kIsRate);
}

std::vector<const char *> sentencePointers(const std::vector<std::string> &sentences) {
    std::vector<const char *> pointers;
    for (const auto &sentence : sentences)
        pointers.push_back(sentence.c_str());
    return pointers;
}

const TnFstLanguage kTnFstLanguages[] = {
    {"de",
     &lexaro::fst::de::CLASSIFY,
     &lexaro::fst::de::VERBALIZE,
     nullptr,
     " ",
     {"de_classify.fst", "de_verbalize.fst"},
     sentencePointers(lexaro::bench::germanBenchSentences())},
    {"en",
     &lexaro::fst::en::CLASSIFY,
     &lexaro::fst::en::VERBALIZE,
     &lexaro::fst::en::POST,
     " ",
     {"en_classify.fst", "en_verbalize.fst", "en_postprocess.fst"},
     sentencePointers(lexaro::bench::englishBenchSentences())},
    {"es",
     &lexaro::fst::es::CLASSIFY,
     &lexaro::fst::es::VERBALIZE,
     nullptr,
     " ",
     {"es_classify.fst", "es_verbalize.fst"},
     sentencePointers(lexaro::bench::spanishBenchSentences())},
    {"fr",
     &lexaro::fst::fr::CLASSIFY,
     &lexaro::fst::fr::VERBALIZE,
     nullptr,
     " ",
     {"fr_classify.fst", "fr_verbalize.fst"},
     sentencePointers(lexaro::bench::frenchBenchSentences())},
    {"hi",
     &lexaro::fst::hi::CLASSIFY,
     &lexaro::fst::hi::VERBALIZE,
     &lexaro::fst::hi::POST,
     " ",
     {"hi_classify.fst", "hi_verbalize.fst", "hi_postprocess.fst"},
     sentencePointers(lexaro::bench::hindiBenchSentences())},
    {"ja",
     &lexaro::fst::ja::CLASSIFY,
     &lexaro::fst::ja::VERBALIZE,
     nullptr,
     "",
     {"ja_classify.fst", "ja_verbalize.fst"},
     sentencePointers(lexaro::bench::japaneseBenchSentences())},
    {"zh",
     &lexaro::fst::zh::CLASSIFY,
     &lexaro::fst::zh::VERBALIZE,
     nullptr,
     "",
     {"zh_classify.fst", "zh_verbalize.fst"},
     sentencePointers(lexaro::bench::mandarinBenchSentences())},
};

// nemo_tn_fst on one 1,000-word text, per word, against the figure before the runner read ahead:
// main's driver and runner on this text, best of 60 runs, 62.7 microseconds a word (measured while
// other builds shared the machine, which slows the figure after by as much or more).
void BM_TnFstEnglishText(benchmark::State &state) {
    constexpr double kWords = 1000;
    constexpr double kBeforeUsPerWord = 62.7;
    constexpr double kTargetSpeedup = 10;
    std::string text;
    for (std::size_t i = 0; i < kWords; ++i)
        text += (i > 0 ? " " : "") + test_support::letterWord(i);
    auto run = [&] {
        char *result = nemo_tn_fst(text.c_str(), "en");
        benchmark::DoNotOptimize(result);
        nemo_free_string(result);
    };
    run(); // loads the English grammars and their read-ahead tables
    const double usPerWord = bestTimeNs(10, run) / 1000 / kWords;
    for (auto _ : state)
        run();
    state.counters["us_per_word"] = usPerWord;
    state.counters["before_us_per_word"] = kBeforeUsPerWord;
    state.counters["speedup"] = kBeforeUsPerWord / usPerWord;
    state.counters["speedup_target"] = kTargetSpeedup;
    state.counters["met"] = kBeforeUsPerWord / usPerWord >= kTargetSpeedup ? 1 : 0;
}

} // namespace

BENCHMARK(BM_TnFstEnglishText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TnFst, de, kTnFstLanguages[0]);
BENCHMARK_CAPTURE(BM_TnFst, en, kTnFstLanguages[1]);
BENCHMARK_CAPTURE(BM_TnFst, es, kTnFstLanguages[2]);
BENCHMARK_CAPTURE(BM_TnFst, fr, kTnFstLanguages[3]);
BENCHMARK_CAPTURE(BM_TnFst, hi, kTnFstLanguages[4]);
BENCHMARK_CAPTURE(BM_TnFst, ja, kTnFstLanguages[5]);
BENCHMARK_CAPTURE(BM_TnFst, zh, kTnFstLanguages[6]);
BENCHMARK_MAIN();
