// English text for speech: the fallback passes over 10,000 words with a number, time, decade or
// ordinal about every fifth word, against one pass of the plain-number pattern over the same text
// (target: at most 10 times), measured in several fresh processes: one process's figure falls on one
// of two levels depending on where its memory lands, so the verdict is the median over processes,
// with the lowest and highest beside it; SSML processing of 10,000 words with 500 elements against
// one pass of the phoneme-element pattern (target: at most 10 times, so no quadratic word count), with
// the same processing of four times the text beside it so the growth shows directly ("perWordGrowth",
// the cost per word at 40,000 words over that at 10,000: about 1 when linear, about 4 when
// quadratic); and the whole normaliser with lexaro's English grammars, reported.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unicode/regex.h>
#include <vector>

#include "DuzezorEduzu/TTS/SSML/SSMLProcessor.h"
#include "DuzezorEduzu/TTS/Shared/EnglishTextNormalizer.h"
#include "platform/text/UnicodeText.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/ChildProcess.h"

namespace {

using TextBenchClock = std::chrono::steady_clock;

double textBenchSeconds(TextBenchClock::time_point start) {
    return std::chrono::duration<double>(TextBenchClock::now() - start).count();
}

std::string numericText(int words) {
    static const char *plain[] = {"the", "speaker", "said", "that", "we", "would", "meet", "again", "soon"};
    static const char *numeric[] = {"42",  "3:30 pm", "1990s", "21st", "3.14",
                                    "007", "1999",    "2100",  "'80s", "112th"};
    std::string text;
    for (int i = 0; i < words; ++i) {
        text += i % 5 == 4 ? numeric[(i / 5) % 10] : plain[i % 9];
        text += i % 17 == 16 ? ". " : " ";
    }
    return text;
}

std::string ssmlText(int words, int elements) {
    std::string text;
    const int every = words / elements;
    for (int i = 0; i < words; ++i) {
        if (i % every == 0) {
            switch ((i / every) % 3) {
            case 0:
                text += "<phoneme ph='t \u0259 m \u0251 t o\u028a'>tomato</phoneme> ";
                break;
            case 1:
                text += "<sub alias='World Health Organization'>WHO</sub> ";
                break;
            default:
                text += "<say-as interpret-as='cardinal'>42</say-as> ";
                break;
            }
        } else {
            text += "word ";
        }
    }
    return text;
}

// One full scan of a pattern over the text, the reference of each comparison.
int64_t patternMatchCount(const icu::RegexPattern &pattern, const icu::UnicodeString &text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    int64_t found = 0;
    while (matcher->find(status))
        ++found;
    return found;
}

double onePatternPass(const icu::RegexPattern &pattern, const icu::UnicodeString &text) {
    const auto start = TextBenchClock::now();
    benchmark::DoNotOptimize(patternMatchCount(pattern, text));
    return textBenchSeconds(start);
}

constexpr const char *numericFormsChildFlag = "--numeric-forms-process";
constexpr int numericFormsProcesses = 9;
constexpr double numericFormsTarget = 10.0;

struct NumericFormsFigure {
    double ratio = 0;       // ours over the reference
    double oursMs = 0;      // per call
    double referenceMs = 0; // per pass
};

// One process's figure: spellNumericForms and one cardinal pass over the same text, alternating, on
// this thread's CPU time.
NumericFormsFigure measureNumericForms() {
    const std::string text = numericText(10000);
    const icu::UnicodeString unicode = platform::text::UnicodeText::fromUtf8(text);
    const icu::RegexPattern &cardinal = DuzezorEduzu::EnglishTextNormalizer::cardinalRegex().compiled();
    constexpr int warmUp = 5, rounds = 60;
    double ours = 0, reference = 0;
    for (int round = 0; round < warmUp + rounds; ++round) {
        const double t0 = test_support::threadCpuSeconds();
        benchmark::DoNotOptimize(patternMatchCount(cardinal, unicode));
        const double t1 = test_support::threadCpuSeconds();
        std::string out = DuzezorEduzu::EnglishTextNormalizer::spellNumericForms(text);
        benchmark::DoNotOptimize(out.data());
        const double t2 = test_support::threadCpuSeconds();
        if (round >= warmUp) {
            reference += t1 - t0;
            ours += t2 - t1;
        }
    }
    return {ours / reference, 1e3 * ours / rounds, 1e3 * reference / rounds};
}

int runNumericFormsChild() {
    const NumericFormsFigure figure = measureNumericForms();
    std::printf("%.6f %.6f %.6f\n", figure.ratio, figure.oursMs, figure.referenceMs);
    return 0;
}

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The same measurement in fresh processes of this program, one after the other.
void BM_SpellNumericForms(benchmark::State &state) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<NumericFormsFigure> figures;
    for (auto _ : state) {
        figures.clear();
        for (int p = 0; p < numericFormsProcesses; ++p) {
            test_support::ChildProcess::Options options;
            options.captureOutput = true;
            test_support::ChildProcess child({self, numericFormsChildFlag}, options);
            const std::optional<std::string> line = child.readLine(std::chrono::minutes(2));
            NumericFormsFigure figure;
            if (!line || std::sscanf(line->c_str(), "%lf %lf %lf", &figure.ratio, &figure.oursMs,
                                     &figure.referenceMs) != 3) {
                state.SkipWithError("a measuring process gave no figure");
                return;
            }
            figures.push_back(figure);
        }
    }
    std::vector<double> ratios, ours, references;
    for (const NumericFormsFigure &figure : figures) {
        ratios.push_back(figure.ratio);
        ours.push_back(figure.oursMs);
        references.push_back(figure.referenceMs);
    }
    const double median = medianOf(ratios);
    state.counters["timesCardinalPass"] = median;
    state.counters["lowest"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["highest"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["processes"] = static_cast<double>(ratios.size());
    state.counters["oursMs"] = medianOf(ours);
    state.counters["referenceMs"] = medianOf(references);
    state.counters["target"] = numericFormsTarget;
    std::string each;
    for (double ratio : ratios)
        each += " " + std::to_string(ratio).substr(0, 5);
    std::fprintf(stderr,
                 "spellNumericForms over one cardinal pass, median of %zu processes: %.2f (lowest %.2f, "
                 "highest %.2f; target <= %.0f: %s); each:%s\n",
                 ratios.size(), median, state.counters["lowest"].value, state.counters["highest"].value,
                 numericFormsTarget, median <= numericFormsTarget ? "met" : "NOT met", each.c_str());
}

void BM_SsmlProcess(benchmark::State &state) {
    const std::string text = ssmlText(10000, 500);
    const std::string longText = ssmlText(40000, 2000);
    const icu::UnicodeString unicode = platform::text::UnicodeText::fromUtf8(text);
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> phoneme(icu::RegexPattern::compile(
        u"<phoneme\\s+([^>]+)>([^<]*)</phoneme>", UREGEX_CASE_INSENSITIVE, parseError, status));
    double processing = 0, reference = 0, longProcessing = 0;
    std::size_t overrides = 0;
    for (auto _ : state) {
        const auto start = TextBenchClock::now();
        DuzezorEduzu::SSMLProcessingResult result = DuzezorEduzu::SSMLProcessor::process(text);
        benchmark::DoNotOptimize(result.text.data());
        const double elapsed = textBenchSeconds(start);
        overrides = result.phoneticOverrides.size();
        processing += elapsed;
        reference += onePatternPass(*phoneme, unicode);
        state.SetIterationTime(elapsed);

        const auto longStart = TextBenchClock::now();
        DuzezorEduzu::SSMLProcessingResult longResult = DuzezorEduzu::SSMLProcessor::process(longText);
        benchmark::DoNotOptimize(longResult.text.data());
        longProcessing += textBenchSeconds(longStart);
    }
    state.counters["timesPhonemePass"] = processing / reference;
    state.counters["overrides"] = static_cast<double>(overrides);
    state.counters["perWordGrowth"] = (longProcessing / 40000) / (processing / 10000);
}

void BM_NormalizeForFrontendWithGrammar(benchmark::State &state) {
    const std::string text = numericText(10000);
    // The first call loads the English grammars.
    benchmark::DoNotOptimize(DuzezorEduzu::EnglishTextNormalizer::normalizeForFrontend("warm up 1"));
    for (auto _ : state) {
        std::string out = DuzezorEduzu::EnglishTextNormalizer::normalizeForFrontend(text);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["wordsPerSecond"] =
        benchmark::Counter(10000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_SpellNumericForms)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SsmlProcess)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalizeForFrontendWithGrammar)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], numericFormsChildFlag) == 0)
            return runNumericFormsChild();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
