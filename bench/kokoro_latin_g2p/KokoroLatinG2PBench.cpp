// The English and Spanish front ends and the lexicon cache loader, each against a reference timed in
// the same iteration; the "ratio" counter is ours over the reference:
// - English phonemize, 10,000 words all found in a 100,000-word lexicon, against one ICU pass over
//   the text (grapheme segmentation plus full lower-casing): target at most 4.
// - Spanish phonemize, 10,000 words by the rules alone, against the same ICU pass: at most 8.
// - English length budgets: a word no lexicon holds of 4,000 and 16,000 letters, and the 10,000-word
//   text once and four times over: seconds per input byte at both lengths (target: their ratio at most
//   2, linear time), peak memory growth per input byte, and the long input run on a 256 KB stack.
// - Loading a 100,000-entry lexicon cache file against a plain nlohmann-json parse of it: at most 1.5.
#include "DuzezorEduzu/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/KokoroAneLexicon.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Spanish/SpanishG2P.h"

#include "tests/support/BenchRatio.h"
#include "tests/support/IcuReferencePass.h"
#include "tests/support/LengthBudget.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>

namespace {

using namespace DuzezorEduzu;

std::string latinWord(std::mt19937 &rng, const std::vector<std::string> &syllables) {
    std::uniform_int_distribution<std::size_t> pick(0, syllables.size() - 1);
    std::uniform_int_distribution<int> count(1, 4);
    std::string word;
    for (int n = count(rng); n > 0; --n)
        word += syllables[pick(rng)];
    return word;
}

struct EnglishBenchData {
    KokoroAneEnglishPhonemizer phonemizer;
    std::string text;
};

const EnglishBenchData &englishBenchData() {
    static const EnglishBenchData data = [] {
        std::mt19937 rng(70);
        const std::vector<std::string> syllables{"ka",  "lo", "mi", "ter", "an",  "sto", "ri",
                                                 "ne",  "pa", "du", "vel", "or",  "es",  "ti",
                                                 "mon", "la", "gu", "re",  "sin", "th"};
        const std::vector<std::string> symbols{"k", "ˈæ", "l", "ə", "m", "ɪ", "t", "ɜ", "ɹ", "n", "s", "O"};
        std::uniform_int_distribution<std::size_t> symbol(0, symbols.size() - 1);
        EnglishBenchData built;
        std::vector<std::string> words;
        while (built.phonemizer.wordToPhonemes.size() < 100000) {
            std::string word = latinWord(rng, syllables) + latinWord(rng, syllables);
            if (built.phonemizer.wordToPhonemes.contains(word))
                continue;
            std::vector<std::string> pronunciation;
            for (int i = 0; i < 6; ++i)
                pronunciation.push_back(symbols[symbol(rng)]);
            built.phonemizer.wordToPhonemes.insertOrAssign(word, std::move(pronunciation));
            words.push_back(std::move(word));
        }
        for (char c = 'A'; c <= 'Z'; ++c)
            built.phonemizer.caseSensitiveWordToPhonemes.insertOrAssign(std::string(1, c),
                                                                        {"ˈ", std::string(1, c)});
        built.phonemizer.allowedPunctuation = {",", "."};
        std::uniform_int_distribution<std::size_t> pickWord(0, words.size() - 1);
        for (int i = 0; i < 10000; ++i) {
            std::string word = words[pickWord(rng)];
            if (i % 10 == 0)
                word[0] = static_cast<char>(word[0] - 'a' + 'A'); // sentence starts
            built.text += (i ? " " : "") + word + (i % 10 == 9 ? "." : i % 5 == 2 ? "," : "");
        }
        return built;
    }();
    return data;
}

void BM_EnglishPhonemize(benchmark::State &state) {
    const auto &data = englishBenchData();
    const KokoroAneEnglishPhonemizer::Fallback fallback = [](const std::string &) {
        return std::optional<std::vector<std::string>>();
    };
    test_support::timedAgainstReference(
        state, 4.0, [&] { return data.phonemizer.phonemize(data.text, fallback); },
        [&] { return test_support::icuGraphemesAndLowercase(data.text); });
}
BENCHMARK(BM_EnglishPhonemize)->Unit(benchmark::kMillisecond);

void englishLengthBudget(benchmark::State &state, const std::string &shortInput, const std::string &longInput) {
    const auto &data = englishBenchData();
    const KokoroAneEnglishPhonemizer::Fallback fallback = [](const std::string &) {
        return std::optional<std::vector<std::string>>();
    };
    test_support::measureLengthBudget(state, shortInput, longInput, [&](const std::string &input) {
        try {
            benchmark::DoNotOptimize(data.phonemizer.phonemize(input, fallback));
        } catch (const KokoroAneError &) {
            // A word no lexicon or fallback answers is refused: its cost is what is measured.
        }
    });
    state.counters["targetPerByteLongOverShort"] = 2.0;
}

void BM_EnglishPhonemizeLongWord(benchmark::State &state) {
    englishLengthBudget(state, std::string(4000, 'q'), std::string(16000, 'q'));
}
BENCHMARK(BM_EnglishPhonemizeLongWord)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EnglishPhonemizeLongText(benchmark::State &state) {
    const std::string &text = englishBenchData().text;
    englishLengthBudget(state, text, text + " " + text + " " + text + " " + text);
}
BENCHMARK(BM_EnglishPhonemizeLongText)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

const std::string &spanishBenchText() {
    static const std::string text = [] {
        std::mt19937 rng(140);
        const std::vector<std::string> syllables{"ca",  "lo",  "mi",  "ter",  "an",  "ño",  "rí",
                                                 "ne",  "pa",  "dú",  "bien", "gue", "es",  "ti",
                                                 "llo", "chá", "que", "rra",  "sin", "ción"};
        std::string built;
        for (int i = 0; i < 10000; ++i) {
            std::string word = latinWord(rng, syllables);
            if (i % 12 == 0)
                word = "de";
            built += (i ? " " : "") + word + (i % 10 == 9 ? "." : i % 7 == 3 ? "," : "");
        }
        return built;
    }();
    return text;
}

void BM_SpanishPhonemize(benchmark::State &state) {
    const std::string &text = spanishBenchText();
    test_support::timedAgainstReference(
        state, 8.0, [&] { return SpanishG2P::phonemize(text, KokoroAneLexicon::empty()); },
        [&] { return test_support::icuGraphemesAndLowercase(text); });
}
BENCHMARK(BM_SpanishPhonemize)->Unit(benchmark::kMillisecond);

struct LexiconBenchFile {
    test_support::TempFolder folder{"lexicon-bench"};
    std::filesystem::path path;
};

const LexiconBenchFile &lexiconBenchFile() {
    static LexiconBenchFile file;
    static const bool written = [] {
        file.path = file.folder.path() / "es_lexicon_cache.json";
        std::mt19937 rng(130);
        const std::vector<std::string> syllables{"ca", "lo", "mi", "ter", "an", "ño", "rí", "ne", "pa", "dú"};
        nlohmann::json lower = nlohmann::json::object();
        while (lower.size() < 100000) {
            std::string word = latinWord(rng, syllables) + latinWord(rng, syllables);
            lower[word] = nlohmann::json::array({"ˈ", word, "ː"});
        }
        nlohmann::json root{{"lower", std::move(lower)},
                            {"caseSensitive", nlohmann::json::object()},
                            {"hAspire", nlohmann::json::array()}};
        std::ofstream(file.path, std::ios::binary) << root.dump();
        return true;
    }();
    (void)written;
    return file;
}

void BM_LexiconLoad(benchmark::State &state) {
    const auto &file = lexiconBenchFile();
    test_support::timedAgainstReference(
        state, 1.5, [&] { return KokoroAneLexicon::load(file.path).lower.size(); },
        [&] {
            std::ifstream in(file.path, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            return nlohmann::json::parse(bytes.str()).size();
        });
}
BENCHMARK(BM_LexiconLoad)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
