// The English rule drivers of the C interface on a generated 10,000-word text, in both directions:
// plain words mixed with spoken (or written) cardinals, ordinals, decimals, fractions, dates, times,
// money, telephone numbers, street addresses, e-mail addresses, URLs, codes and abbreviations. Reports
// words per second, the real-time factor against speaking the words at 150 words per minute, and the
// ratio to the drivers' own floor measured in the same run: pretokenizing and building every span text
// with no parser run. The facade's masked sentence call is reported against the bare C call it wraps.
#include "DuzezorEduzu/ITN/TextNormalizer.h"
#include "lexaro/Pretokenizer.h"
#include "lexaro/nemo.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kBenchWords = 10'000;
constexpr std::size_t kBenchMaxSpan = 16;
constexpr double kSpokenWordsPerSecond = 150.0 / 60.0;

const char *const kPlainWords[] = {"the",    "report", "was",     "sent",   "to",     "our",    "office",
                                   "after",  "we",     "checked", "every",  "line",   "and",    "found",
                                   "that",   "it",     "needs",   "more",   "time",   "before", "meeting",
                                   "with",   "them",   "today",   "please", "call",   "back",   "about",
                                   "budget", "plan",   "for",     "next",   "period", "plus"};

struct SpokenAndWritten {
    const char *spoken;
    const char *written;
};

const SpokenAndWritten kNumberForms[] = {
    {"twenty five", "25"},
    {"one hundred and twelve", "112"},
    {"three thousand four hundred", "3,400"},
    {"nineteen eighty four", "1984"},
    {"minus forty two", "-42"},
    {"twenty first", "21st"},
    {"third", "3rd"},
    {"one hundred twelfth", "112th"},
    {"three point one four", "3.14"},
    {"one point five million", "1.5 million"},
    {"zero point zero five", "0.05"},
    {"three quarters", "3/4"},
    {"two thirds", "2/3"},
    {"five hundredths", "5/100"},
    {"oh seven", "007"},
    {"january fifth twenty twenty", "January 5, 2020"},
    {"the fifth of january", "5 January"},
    {"nineteen nineties", "1990s"},
    {"quarter past five", "5:15"},
    {"five thirty pm", "5:30 pm"},
    {"five dollars and twenty five cents", "$5.25"},
    {"two million yen", "¥2 million"},
    {"one thousand two hundred dollars", "$1,234.56"},
    {"five five five one two three four", "555-123-4567"},
    {"plus forty four two zero seven nine four six zero nine five eight", "(555) 123-4567"},
    {"one eight hundred five five five", "+1 555 123 4567"},
    {"john dot smith at example dot com", "john.smith@example.com"},
    {"h t t p s colon slash slash nvidia dot com slash docs", "https://nvidia.com/docs/index.html"},
    {"w w w dot example dot org", "www.example.org"},
    {"support at help dot example dot co dot uk", "example.co.uk"},
    {"one twenty three main street", "123 Main St, Springfield, IL 62701"},
    {"forty two west fifth avenue", "42 W 5th Ave"},
    {"r t x forty ninety", "AB-1234"},
    {"doctor smith", "Dr. Smith"},
    {"question mark", "iPhone12"},
};

struct BenchTexts {
    std::string spoken, written;
    std::size_t spokenWords = 0, writtenWords = 0;
};

std::size_t countWords(const std::string &text) {
    std::size_t words = 0;
    bool inWord = false;
    for (char c : text) {
        const bool space = c == ' ';
        words += !space && !inWord;
        inWord = !space;
    }
    return words;
}

// Plain words, some with punctuation, and one number form in five; `spoken` picks the direction.
std::string benchText(bool spoken) {
    std::mt19937 rng(20261212);
    std::uniform_int_distribution<int> roll(0, 99);
    std::uniform_int_distribution<int> plain(0, static_cast<int>(std::size(kPlainWords)) - 1);
    std::uniform_int_distribution<int> number(0, static_cast<int>(std::size(kNumberForms)) - 1);
    std::string text;
    std::size_t words = 0;
    while (words < static_cast<std::size_t>(kBenchWords)) {
        const int r = roll(rng);
        std::string piece;
        if (r < 20) {
            const auto &form = kNumberForms[number(rng)];
            piece = spoken ? form.spoken : form.written;
        } else {
            piece = std::string(kPlainWords[plain(rng)]) + (r < 24 ? "," : (r < 27 ? "." : ""));
        }
        words += countWords(piece);
        text += piece + " ";
    }
    return text;
}

const BenchTexts &benchTexts() {
    static const BenchTexts texts = [] {
        BenchTexts t;
        t.spoken = benchText(true);
        t.written = benchText(false);
        t.spokenWords = countWords(t.spoken);
        t.writtenWords = countWords(t.written);
        return t;
    }();
    return texts;
}

// What the sentence drivers do with no parser at all: every span at every position, none accepted.
std::size_t driverFloor(const std::string &text) {
    const auto tokens = lexaro::pretokenize(text);
    std::size_t bytes = 0;
    for (std::size_t h = 0; h < tokens.size(); ++h)
        for (std::size_t end = std::min(h + kBenchMaxSpan, tokens.size()); end > h; --end)
            bytes += lexaro::span_text(tokens, h, end).size();
    return bytes;
}

template <typename F> double secondsOf(F &&f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void runDriver(benchmark::State &state, const std::string &text, std::size_t words,
               char *(*driver)(const char *)) {
    double driverTime = 0, floorTime = 0;
    for (auto _ : state) {
        floorTime += secondsOf([&] { benchmark::DoNotOptimize(driverFloor(text)); });
        driverTime += secondsOf([&] {
            char *out = driver(text.c_str());
            if (out == nullptr)
                std::abort();
            benchmark::DoNotOptimize(out);
            nemo_free_string(out);
        });
    }
    const double iterations = static_cast<double>(state.iterations());
    const double wordsPerSecond = static_cast<double>(words) * iterations / driverTime;
    state.counters["words"] = static_cast<double>(words);
    state.counters["words/s"] = wordsPerSecond;
    state.counters["x_real_time"] = wordsPerSecond / kSpokenWordsPerSecond;
    state.counters["ratio_vs_floor"] = driverTime / floorTime;
}

void BM_InverseSentence(benchmark::State &state) {
    runDriver(state, benchTexts().spoken, benchTexts().spokenWords, nemo_normalize_sentence);
}

void BM_ForwardSentence(benchmark::State &state) {
    runDriver(state, benchTexts().written, benchTexts().writtenWords, nemo_tn_normalize_sentence);
}

// The facade masks symbol words used as ordinary words before the C call and restores them after;
// both are timed in the same iterations on the same text.
void BM_MaskedFacadeSentence(benchmark::State &state) {
    const std::string &text = benchTexts().spoken;
    const auto &normalizer = DuzezorEduzu::TextNormalizer::shared();
    double facadeTime = 0, bareTime = 0;
    for (auto _ : state) {
        bareTime += secondsOf([&] {
            char *out = nemo_normalize_sentence(text.c_str());
            if (out == nullptr)
                std::abort();
            benchmark::DoNotOptimize(out);
            nemo_free_string(out);
        });
        facadeTime += secondsOf([&] { benchmark::DoNotOptimize(normalizer.normalizeSentence(text)); });
    }
    const double wordsPerSecond =
        static_cast<double>(benchTexts().spokenWords) * static_cast<double>(state.iterations()) / facadeTime;
    state.counters["x_real_time"] = wordsPerSecond / kSpokenWordsPerSecond;
    state.counters["ratio_vs_bare_c"] = facadeTime / bareTime;
}

BENCHMARK(BM_InverseSentence)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ForwardSentence)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MaskedFacadeSentence)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
