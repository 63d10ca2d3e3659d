// StyleTTS2 front end. The reference mel of 10 s of 24 kHz audio against the bare FFTW transforms
// of the same frames, measured in the same iterations (target: at most 2 times); and the phonemizer's
// word resolution over 10,000 words that all hit the lexicon against one ICU pass over the same text,
// grapheme segmentation and lower-casing (target: at most 4 times). The whole phonemize call, with
// lexaro's English grammars in front, is reported once beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <numbers>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <vector>

#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "platform/dsp/AlignedAllocator.h"
#include "platform/dsp/RealFFT.h"

namespace {

using StyleBenchClock = std::chrono::steady_clock;

double styleBenchSeconds(StyleBenchClock::time_point start) {
    return std::chrono::duration<double>(StyleBenchClock::now() - start).count();
}

std::vector<float> referenceRecording() {
    std::vector<float> audio(static_cast<std::size_t>(DuzezorEduzu::StyleTTS2Constants::sampleRate) * 10);
    unsigned state = 11;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / DuzezorEduzu::StyleTTS2Constants::sampleRate;
        const double noise = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
        audio[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 180.0 * t) + 0.05 * noise);
    }
    return audio;
}

void BM_StyleTTS2ReferenceMel10s(benchmark::State &state) {
    using namespace DuzezorEduzu::StyleTTS2Constants;
    const auto audio = referenceRecording();
    DuzezorEduzu::StyleTTS2MelExtractor extractor(melNFFT, melWinLength, melHopLength, melNMels,
                                                  melFilterSampleRate, melLogMean, melLogStd, melLogEpsilon);
    const auto padded = DuzezorEduzu::StyleTTS2MelExtractor::reflectPad(audio, melNFFT / 2);
    const std::size_t frames = (padded.size() - melNFFT) / melHopLength + 1;
    platform::dsp::RealFFT fft(melNFFT);
    platform::dsp::AlignedVector<float> frame(melNFFT);
    platform::dsp::AlignedVector<std::complex<float>> spectrum(melNFFT / 2 + 1);

    double melSeconds = 0, fftSeconds = 0;
    for (auto _ : state) {
        auto start = StyleBenchClock::now();
        auto result = extractor.compute(audio);
        benchmark::DoNotOptimize(result.mel.data());
        const double elapsed = styleBenchSeconds(start);
        melSeconds += elapsed;

        start = StyleBenchClock::now();
        for (std::size_t t = 0; t < frames; ++t) {
            std::memcpy(frame.data(), padded.data() + t * melHopLength, melNFFT * sizeof(float));
            fft.forward(frame.data(), spectrum.data());
            benchmark::DoNotOptimize(spectrum.data());
        }
        benchmark::ClobberMemory();
        fftSeconds += styleBenchSeconds(start);
        state.SetIterationTime(elapsed);
    }
    state.counters["timesFftOnly"] = melSeconds / fftSeconds;
    state.counters["frames"] = static_cast<double>(frames);
}

// 10,000 words from a small lexicon, with a comma or full stop now and then.
std::string lexiconText(const std::vector<std::string> &words, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += words[static_cast<std::size_t>(i * 7 % static_cast<int>(words.size()))];
        text += i % 13 == 12 ? ". " : (i % 7 == 6 ? ", " : " ");
    }
    return text;
}

double icuPassSeconds(const std::string &text) {
    const auto start = StyleBenchClock::now();
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    characters->setText(unicode);
    int64_t count = 0;
    while (characters->next() != icu::BreakIterator::DONE)
        ++count;
    unicode.toLower(icu::Locale::getRoot());
    benchmark::DoNotOptimize(count);
    benchmark::DoNotOptimize(unicode.getBuffer());
    return styleBenchSeconds(start);
}

struct StyleBenchPhonemizer {
    std::vector<std::string> words{"the",   "speaker", "said",  "that",  "we",    "would",  "meet",
                                   "again", "soon",    "over",  "there", "quiet", "river",  "morning"};
    DuzezorEduzu::StyleTTS2Phonemizer phonemizer{lexicon(), {{"A", {"\u02c8A"}}},
                                                 [](const std::string &) { return std::nullopt; }};
    std::string text = lexiconText(words, 10000);

    DuzezorEduzu::StyleTTS2Phonemizer::Lexicon lexicon() const {
        DuzezorEduzu::StyleTTS2Phonemizer::Lexicon out;
        for (const auto &word : words)
            out[word] = {word.substr(0, 1), "\u02c8", word.substr(1) + "A"};
        return out;
    }
};

// Times `phonemize` on the text against the ICU pass over it, iteration by iteration.
template <typename Phonemize>
void timeAgainstIcuPass(benchmark::State &state, const std::string &text, Phonemize &&phonemize) {
    double phonemizing = 0, reference = 0;
    for (auto _ : state) {
        const auto start = StyleBenchClock::now();
        std::string out = phonemize(text);
        benchmark::DoNotOptimize(out.data());
        const double elapsed = styleBenchSeconds(start);
        phonemizing += elapsed;
        reference += icuPassSeconds(text);
        state.SetIterationTime(elapsed);
    }
    state.counters["timesIcuPass"] = phonemizing / reference;
}

// The phonemizer's own work: words, lexicon and expansion, on text the normaliser leaves as it is.
void BM_StyleTTS2PhonemizeWords10k(benchmark::State &state) {
    const StyleBenchPhonemizer bench;
    timeAgainstIcuPass(state, bench.text,
                       [&](const std::string &text) { return bench.phonemizer.phonemizeNormalized(text, text); });
}

// The whole call, lexaro's English grammars included (they dominate), reported.
void BM_StyleTTS2PhonemizeWithGrammar10k(benchmark::State &state) {
    const StyleBenchPhonemizer bench;
    benchmark::DoNotOptimize(bench.phonemizer.phonemize("the speaker"));
    timeAgainstIcuPass(state, bench.text, [&](const std::string &text) { return bench.phonemizer.phonemize(text); });
}

} // namespace

BENCHMARK(BM_StyleTTS2ReferenceMel10s)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StyleTTS2PhonemizeWords10k)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StyleTTS2PhonemizeWithGrammar10k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
