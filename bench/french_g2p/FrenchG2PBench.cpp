// The French front end against a reference timed in the same iteration; "ratio" is ours over the
// reference, target at most 8:
// - FrenchG2P::phonemize of a 10,000-word text, 95 % of its words in a generated lexicon, the rest
//   answered by a stub fallback (cached after the first run, as in use);
// - the reference is one ICU pass over the same text: NFC, grapheme segmentation, full lower-casing.
// Length budgets: a word no lexicon holds of 4,000 and 16,000 letters, and the 10,000-word text once and
// four times over: seconds per input byte at both lengths (target: their ratio at most 2, linear time),
// peak memory growth per input byte, and the long input run on a 256 KB stack.
// "ratioOfFastest" compares the fastest iteration of each, which other load on the machine disturbs
// less. "mapToEspeakShare" is the time of the mapToEspeak calls such a run makes (the fallback answers and
// the elided prefixes) over the time of phonemize.
#include "DuzezorEduzu/TTS/KokoroAne/G2P/French/FrenchG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/French/FrenchPhonology.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/LengthBudget.h"

#include <benchmark/benchmark.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <random>
#include <utility>

namespace {

using namespace DuzezorEduzu;

std::size_t frenchIcuReferencePass(const std::string &text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString unicode = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    it->setText(unicode);
    std::size_t count = 0;
    for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next())
        ++count;
    unicode.toLower(icu::Locale::getRoot());
    return count + static_cast<std::size_t>(unicode.length());
}

std::string frenchBenchWord(std::mt19937 &rng, const std::vector<std::string> &syllables) {
    std::uniform_int_distribution<std::size_t> pick(0, syllables.size() - 1);
    std::uniform_int_distribution<int> count(1, 3);
    std::string word;
    for (int n = count(rng); n > 0; --n)
        word += syllables[pick(rng)];
    return word;
}

struct FrenchBenchData {
    KokoroAneLexicon lexicon;
    std::string text;
    // The mapToEspeak calls phonemize makes: (raw phonemes, word).
    std::vector<std::pair<std::string, std::string>> mapped;
};

// The stub fallback's answer: the spelling itself is close enough to raw phonemes for timing.
std::string frenchStubAnswer(const std::string &word) {
    return word;
}

const FrenchBenchData &frenchBenchData() {
    static const FrenchBenchData data = [] {
        std::mt19937 rng(131);
        const std::vector<std::string> syllables{"ma", "lo",  "ri",  "té",  "par", "on",  "che", "vi",
                                                 "sa", "mou", "ble", "ton", "ier", "gne", "eau", "cru"};
        const std::vector<std::string> phones{"m", "a", "l", "ɔ", "ʁ", "i", "t",
                                              "e", "p", "ɔ̃", "ʃ", "ə", "v"};
        std::uniform_int_distribution<std::size_t> phone(0, phones.size() - 1);
        CanonicalStringMap<std::string> lower;
        std::vector<std::string> words;
        while (lower.size() < 20000) {
            std::string word = frenchBenchWord(rng, syllables) + frenchBenchWord(rng, syllables);
            if (lower.contains(word))
                continue;
            std::string said;
            for (int i = 0; i < 5; ++i)
                said += (i == 3 ? "ˈ" : "") + phones[phone(rng)];
            lower.insertOrAssign(word, said);
            words.push_back(std::move(word));
        }
        FrenchBenchData built;
        built.lexicon = KokoroAneLexicon(std::move(lower), {}, {});
        std::uniform_int_distribution<std::size_t> pickWord(0, words.size() - 1);
        std::uniform_int_distribution<int> percent(0, 99);
        for (int i = 0; i < 10000; ++i) {
            std::string word;
            if (percent(rng) < 5) {
                word = "zu" + frenchBenchWord(rng, syllables); // never in the lexicon
                built.mapped.emplace_back(frenchStubAnswer(word), word);
            } else {
                word = words[pickWord(rng)];
                if (i % 17 == 0) {
                    word = "l'" + word;
                    // Mapped in both passes.
                    built.mapped.emplace_back("l", "");
                    built.mapped.emplace_back("l", "");
                }
            }
            if (i % 10 == 0)
                word[0] = static_cast<char>(word[0] - 'a' + 'A'); // sentence starts
            built.text += (i ? " " : "") + word + (i % 10 == 9 ? "." : i % 7 == 3 ? "," : "");
        }
        return built;
    }();
    return data;
}

void BM_FrenchPhonemize(benchmark::State &state) {
    const FrenchBenchData &data = frenchBenchData();
    FrenchG2P g2p(data.lexicon,
                  [](const std::string &word, std::stop_token) { return std::optional(frenchStubAnswer(word)); });
    double oursTotal = 0, referenceTotal = 0, mappingTotal = 0;
    double oursFastest = 1e9, referenceFastest = 1e9;
    for (auto _ : state) {
        const double t0 = test_support::threadCpuSeconds();
        benchmark::DoNotOptimize(frenchIcuReferencePass(data.text));
        const double t1 = test_support::threadCpuSeconds();
        benchmark::DoNotOptimize(g2p.phonemize(data.text, {}));
        const double t2 = test_support::threadCpuSeconds();
        for (const auto &[raw, word] : data.mapped)
            benchmark::DoNotOptimize(FrenchPhonology::mapToEspeak(raw, word));
        const double t3 = test_support::threadCpuSeconds();
        referenceTotal += t1 - t0;
        oursTotal += t2 - t1;
        mappingTotal += t3 - t2;
        referenceFastest = std::min(referenceFastest, t1 - t0);
        oursFastest = std::min(oursFastest, t2 - t1);
    }
    state.counters["ratio"] = oursTotal / referenceTotal;
    // The same over the fastest run of each: steadier when other work shares the machine.
    state.counters["ratioOfFastest"] = oursFastest / referenceFastest;
    state.counters["target"] = 8.0;
    state.counters["mapToEspeakShare"] = mappingTotal / oursTotal;
}
BENCHMARK(BM_FrenchPhonemize)->Unit(benchmark::kMillisecond);

void frenchLengthBudget(benchmark::State &state, const std::string &shortInput, const std::string &longInput) {
    FrenchG2P g2p(frenchBenchData().lexicon,
                  [](const std::string &word, std::stop_token) { return std::optional(frenchStubAnswer(word)); });
    test_support::measureLengthBudget(state, shortInput, longInput,
                                      [&](const std::string &input) { benchmark::DoNotOptimize(g2p.phonemize(input, {})); });
    state.counters["targetPerByteLongOverShort"] = 2.0;
}

void BM_FrenchPhonemizeLongWord(benchmark::State &state) {
    frenchLengthBudget(state, std::string(4000, 'z'), std::string(16000, 'z'));
}
BENCHMARK(BM_FrenchPhonemizeLongWord)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FrenchPhonemizeLongText(benchmark::State &state) {
    const std::string &text = frenchBenchData().text;
    frenchLengthBudget(state, text, text + " " + text + " " + text + " " + text);
}
BENCHMARK(BM_FrenchPhonemizeLongText)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
