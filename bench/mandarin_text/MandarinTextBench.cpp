// The Mandarin number normaliser over 10,000 characters of Chinese text with a date, a clock time, an
// amount or a number about every 20 characters, against one ICU pass of "\d+" over the same text
// (converted from UTF-8 the same way) timed in the same iteration. The "ratio" counter is ours over
// the reference: target at most 20 (the normaliser runs fourteen passes).
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.h"

#include <benchmark/benchmark.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

double mandarinThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Chinese filler with a number-bearing piece roughly every 20 characters.
std::string mandarinBenchText() {
    const std::vector<std::string> filler = {"我们今天去", "公司的会议", "讨论了新的", "计划安排，",
                                             "大家都觉得", "非常不错。", "明天还要再", "看一下结果",
                                             "然后决定下", "一步怎么走"};
    const std::vector<std::string> numbers = {"2024年3月5日", "12:30",    "¥8.50",      "增长3.5%",
                                              "约1/3",        "12345678", "2024-03-05", "$100"};
    std::mt19937 rng(20240305);
    std::uniform_int_distribution<std::size_t> pickFiller(0, filler.size() - 1);
    std::uniform_int_distribution<std::size_t> pickNumber(0, numbers.size() - 1);
    std::string text;
    std::size_t characters = 0;
    while (characters < 10000) {
        for (int i = 0; i < 3; ++i) {
            text += filler[pickFiller(rng)];
            characters += 5;
        }
        const std::string &number = numbers[pickNumber(rng)];
        text += number;
        characters += icu::UnicodeString::fromUTF8(number).countChar32();
    }
    return text;
}

std::size_t digitRunsReference(const icu::RegexPattern &pattern, const std::string &text) {
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(unicode, status));
    std::size_t count = 0;
    while (matcher->find(status) && U_SUCCESS(status))
        ++count;
    return count;
}

void BM_MandarinNumberNormalize(benchmark::State &state) {
    const std::string text = mandarinBenchText();
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> digitRuns(
        icu::RegexPattern::compile(icu::UnicodeString(u"\\d+"), 0, parseError, status));
    double oursTotal = 0, referenceTotal = 0;
    for (auto _ : state) {
        const double t0 = mandarinThreadSeconds();
        benchmark::DoNotOptimize(digitRunsReference(*digitRuns, text));
        const double t1 = mandarinThreadSeconds();
        benchmark::DoNotOptimize(DuzezorEduzu::MandarinNumberNormalizer::normalize(text));
        const double t2 = mandarinThreadSeconds();
        referenceTotal += t1 - t0;
        oursTotal += t2 - t1;
    }
    state.counters["ratio"] = oursTotal / referenceTotal;
    state.counters["target"] = 20;
}
BENCHMARK(BM_MandarinNumberNormalize)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
