// English text for speech: the fallback passes over 10,000 words with a number, time, decade or
// ordinal about every fifth word, against one pass of the plain-number pattern over the same text
// (target: at most 10 times); SSML processing of 10,000 words with 500 elements against one pass of
// the phoneme-element pattern (target: at most 10 times, so no quadratic word count), with the same
// processing of four times the text beside it so the growth shows directly ("perWordGrowth", the cost
// per word at 40,000 words over that at 10,000: about 1 when linear, about 4 when quadratic); and the
// whole normaliser with lexaro's English grammars, reported.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <unicode/regex.h>

#include "DuzezorEduzu/TTS/SSML/SSMLProcessor.h"
#include "DuzezorEduzu/TTS/Shared/EnglishTextNormalizer.h"
#include "platform/text/UnicodeText.h"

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

// One full scan of a pattern over the text, as the reference of each comparison.
double onePatternPass(const icu::RegexPattern &pattern, const icu::UnicodeString &text) {
    const auto start = TextBenchClock::now();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    int64_t found = 0;
    while (matcher->find(status))
        ++found;
    benchmark::DoNotOptimize(found);
    return textBenchSeconds(start);
}

void BM_SpellNumericForms(benchmark::State &state) {
    const std::string text = numericText(10000);
    const icu::UnicodeString unicode = platform::text::UnicodeText::fromUtf8(text);
    const icu::RegexPattern &cardinal = DuzezorEduzu::EnglishTextNormalizer::cardinalRegex().compiled();
    double passes = 0, reference = 0;
    for (auto _ : state) {
        const auto start = TextBenchClock::now();
        std::string out = DuzezorEduzu::EnglishTextNormalizer::spellNumericForms(text);
        benchmark::DoNotOptimize(out.data());
        const double elapsed = textBenchSeconds(start);
        passes += elapsed;
        reference += onePatternPass(cardinal, unicode);
        state.SetIterationTime(elapsed);
    }
    state.counters["timesCardinalPass"] = passes / reference;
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

BENCHMARK(BM_SpellNumericForms)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SsmlProcess)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalizeForFrontendWithGrammar)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
