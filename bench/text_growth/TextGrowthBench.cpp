// Texts that once took time growing with the square of their length (or ended the process), each timed
// at four times a length against four runs at that length, in the same iteration; the "ratio" counter is
// the long run over the four short ones, about 1 for linear time and about 4 for quadratic time. Target:
// at most 1.5.
// - English phonemizer: one word of 80,000 "'s" against four of 20,000.
// - English phonemizer: one word of 20,000 possessives whose apostrophe carries a prepended sign (each
//   cut is more than two bytes) against four of 5,000.
// - English phonemizer: 20,000 quoted accented words ("'é ") against four of 5,000 (each apostrophe before
//   a letter once scanned the rest of the text).
// - Chatterbox Nano tokenizer: one word of 64,000 letters against four of 16,000 (the pair merge).
// - Chatterbox Nano tokenizer: 1,600,000 blanks and a word against four of 400,000 (the split pattern).
// - Chatterbox multilingual tokenizer: one word of 64,000 letters against four of 16,000 (the pair merge).
// - NeuTTS tokenizer: 400,000 characters of prose against four of 100,000 (the split pattern's steps).
// - NeuTTS tokenizer: one word of 64,000 letters against four of 16,000 (the pair merge).
// - SSML: 4,000 opening tags of each element that never close against four texts of 1,000 (each start
//   of an element pattern was scanned up to the one ">" at the end).
// - Say-as time: 40,000 digits and a double quote against four of 10,000 (the minute pattern searched
//   the run from every digit).
// - Spanish front end: one word of 16,000 stacked "-mente" suffixes against four of 4,000.
// - Japanese tokenizer: 8,000 katakana and 8,000 blanks against four of 2,000 each (the lists the blanks
//   hand on).
// - Japanese tokenizer: 40,000 alternating characters of two categories each (ー of katakana and hiragana,
//   ゝ of hiragana and katakana) against four of 10,000 (the group runs).
// - Mandarin number normaliser: one run of 32,000 digits against four of 8,000 (the rules that open with
//   digits).
// - LuxTTS converter: 80,000 words whose pronunciations carry spaces against four of 20,000 (each run of
//   spaces in the phoneme string was collapsed by erasing in place).
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.h"
#include "DuzezorEduzu/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Spanish/SpanishG2P.h"
#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsG2p.h"
#include "DuzezorEduzu/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.h"
#include "DuzezorEduzu/TTS/SSML/SSMLProcessor.h"
#include "DuzezorEduzu/TTS/SSML/SayAsInterpreter.h"

#include "tests/support/BenchRatio.h"
#include "tests/support/MecabDictionaryWriter.h"
#include "tests/support/RawDeflateWriter.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <malloc.h>

#include <climits>
#include <fstream>
#include <memory>

namespace {

using namespace DuzezorEduzu;

constexpr double linearTarget = 1.5;

// Each side is run once untimed before it is timed, so both are timed with memory that is already the
// process's: a first run at a new size pays the page faults of its allocations, which is not the growth
// measured here. main() has the allocator keep what is freed for the same reason: by default glibc hands
// blocks of a few megabytes back to the kernel when they are freed, so the long side alone would pay for
// its pages again on every run while the short sides reuse theirs.
template <typename Run>
void timedAtFourTimesTheLength(benchmark::State &state, const std::string &longText,
                               const std::string &shortText, Run &&run) {
    double longTotal = 0, shortTotal = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(run(longText));
        const double t0 = test_support::threadCpuSeconds();
        benchmark::DoNotOptimize(run(longText));
        const double t1 = test_support::threadCpuSeconds();
        benchmark::DoNotOptimize(run(shortText));
        const double t2 = test_support::threadCpuSeconds();
        for (int i = 0; i < 4; ++i)
            benchmark::DoNotOptimize(run(shortText));
        const double t3 = test_support::threadCpuSeconds();
        longTotal += t1 - t0;
        shortTotal += t3 - t2;
    }
    state.counters["ratio"] = longTotal / shortTotal;
    state.counters["target"] = linearTarget;
}

std::string repeated(const std::string &unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

void BM_PossessivesOnOneWord(benchmark::State &state) {
    const KokoroAneEnglishPhonemizer phonemizer{{{"cat", {"k", "ˈæ", "t"}}}, {}, {}, {}};
    const KokoroAneEnglishPhonemizer::Fallback fallback = [](const std::string &) {
        return std::optional<std::vector<std::string>>();
    };
    timedAtFourTimesTheLength(
        state, "cat" + repeated("'s", 20000), "cat" + repeated("'s", 5000),
        [&](const std::string &text) { return phonemizer.phonemize(text, fallback).size(); });
}
BENCHMARK(BM_PossessivesOnOneWord)->Arg(20000)->Unit(benchmark::kMillisecond);

// U+0D4E joins the apostrophe after it into one character, so each level cuts five bytes, not two.
void BM_PossessivesOnUnusualStems(benchmark::State &state) {
    const KokoroAneEnglishPhonemizer phonemizer{{{"cat", {"k", "ˈæ", "t"}}}, {}, {}, {}};
    const KokoroAneEnglishPhonemizer::Fallback fallback = [](const std::string &) {
        return std::optional<std::vector<std::string>>();
    };
    const auto n = static_cast<std::size_t>(state.range(0));
    timedAtFourTimesTheLength(
        state, "cat" + repeated("\u0D4E's", n), "cat" + repeated("\u0D4E's", n / 4),
        [&](const std::string &text) { return phonemizer.phonemize(text, fallback).size(); });
}
BENCHMARK(BM_PossessivesOnUnusualStems)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_ApostrophesBeforeWords(benchmark::State &state) {
    const KokoroAneEnglishPhonemizer phonemizer{{{"\u00e9", {"ˈA"}}}, {}, {}, {}};
    const KokoroAneEnglishPhonemizer::Fallback fallback = [](const std::string &) {
        return std::optional<std::vector<std::string>>();
    };
    const auto n = static_cast<std::size_t>(state.range(0));
    timedAtFourTimesTheLength(
        state, repeated("'\u00e9 ", n), repeated("'\u00e9 ", n / 4),
        [&](const std::string &text) { return phonemizer.phonemize(text, fallback).size(); });
}
BENCHMARK(BM_ApostrophesBeforeWords)->Arg(20000)->Unit(benchmark::kMillisecond);

struct NanoBenchTokenizer {
    test_support::TempFolder folder{"text-growth-nano"};
    std::unique_ptr<ChatterboxNanoTokenizer> tokenizer;
    NanoBenchTokenizer() {
        std::ofstream(folder.path() / "vocab.json")
            << R"({"h": 0, "e": 1, "l": 2, "o": 3, "he": 4, "ll": 5, "hell": 6, "hello": 7, "\u0120": 8})";
        std::ofstream(folder.path() / "merges.txt") << "#version: 0.2\nh e\nl l\nhe ll\nhell o\n";
        std::ofstream(folder.path() / "added_tokens.json") << "{}";
        tokenizer = std::make_unique<ChatterboxNanoTokenizer>(
            folder.path() / "vocab.json", folder.path() / "merges.txt", folder.path() / "added_tokens.json");
    }
};

const ChatterboxNanoTokenizer &nanoTokenizer() {
    static const NanoBenchTokenizer built;
    return *built.tokenizer;
}

void BM_NanoOneLongWord(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    timedAtFourTimesTheLength(state, repeated("hello", 4 * n / 5), repeated("hello", n / 5),
                              [](const std::string &text) { return nanoTokenizer().encode(text).size(); });
}
BENCHMARK(BM_NanoOneLongWord)->Arg(16000)->Unit(benchmark::kMillisecond);

void BM_NanoLongBlanks(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    timedAtFourTimesTheLength(state, std::string(4 * n, ' ') + "he", std::string(n, ' ') + "he",
                              [](const std::string &text) { return nanoTokenizer().encode(text).size(); });
}
BENCHMARK(BM_NanoLongBlanks)->Arg(400000)->Unit(benchmark::kMillisecond);

struct MultilingualBenchTokenizer {
    test_support::TempFolder folder{"text-growth-multilingual"};
    std::unique_ptr<ChatterboxTokenizer> tokenizer;
    MultilingualBenchTokenizer() {
        const nlohmann::json document{
            {"model",
             {{"vocab",
               {{"h", 0}, {"e", 1}, {"l", 2}, {"o", 3}, {"he", 4}, {"ll", 5}, {"hell", 6}, {"hello", 7}}},
              {"merges", nlohmann::json::array({"h e", "l l", "he ll", "hell o"})}}}};
        std::ofstream(folder.path() / "tokenizer.json") << document.dump();
        tokenizer = std::make_unique<ChatterboxTokenizer>(folder.path() / "tokenizer.json");
    }
};

const ChatterboxTokenizer &multilingualTokenizer() {
    static const MultilingualBenchTokenizer built;
    return *built.tokenizer;
}

void BM_MultilingualOneLongWord(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    timedAtFourTimesTheLength(
        state, repeated("hello", 4 * n / 5), repeated("hello", n / 5),
        [](const std::string &text) { return multilingualTokenizer().encode(text, "en").size(); });
}
BENCHMARK(BM_MultilingualOneLongWord)->Arg(16000)->Unit(benchmark::kMillisecond);

struct NeuTtsBenchTokenizer {
    test_support::TempFolder folder{"text-growth-neutts"};
    std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer;
    NeuTtsBenchTokenizer() {
        nlohmann::json vocab = nlohmann::json::object();
        int id = 0;
        for (char c = 'a'; c <= 'z'; ++c)
            vocab[std::string(1, c)] = id++;
        const nlohmann::json document{
            {"model", {{"vocab", vocab}, {"merges", nlohmann::json::array({"t h"})}}}};
        std::ofstream(folder.path() / "tokenizer.json") << document.dump();
        tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(folder.path() / "tokenizer.json");
    }
};

const NeuTtsBpeTokenizer &neuTtsTokenizer() {
    static const NeuTtsBenchTokenizer built;
    return *built.tokenizer;
}

void BM_NeuTtsLongProse(benchmark::State &state) {
    const std::string sentence = "The quick brown fox, jumps over the lazy dog. It's 42 o'clock!\n\n";
    timedAtFourTimesTheLength(state, repeated(sentence, 400000 / sentence.size()),
                              repeated(sentence, 100000 / sentence.size()),
                              [](const std::string &text) { return neuTtsTokenizer().encode(text).size(); });
}
BENCHMARK(BM_NeuTtsLongProse)->Unit(benchmark::kMillisecond);

void BM_NeuTtsOneLongWord(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    timedAtFourTimesTheLength(state, repeated("th", 4 * n / 2), repeated("th", n / 2),
                              [](const std::string &text) { return neuTtsTokenizer().encode(text).size(); });
}
BENCHMARK(BM_NeuTtsOneLongWord)->Arg(16000)->Unit(benchmark::kMillisecond);

void BM_SsmlUnclosedElements(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::string opening = "<phoneme a <sub a <say-as a ";
    timedAtFourTimesTheLength(
        state, repeated(opening, 4 * n / 3) + ">", repeated(opening, n / 3) + ">",
        [](const std::string &text) { return SSMLProcessor::process(text).text.size(); });
}
BENCHMARK(BM_SsmlUnclosedElements)->Arg(3000)->Unit(benchmark::kMillisecond);

void BM_SayAsDurationDigits(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    timedAtFourTimesTheLength(
        state, std::string(4 * n, '1') + "\"", std::string(n, '1') + "\"",
        [](const std::string &text) { return SayAsInterpreter::interpret(text, "time").size(); });
}
BENCHMARK(BM_SayAsDurationDigits)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SpanishStackedAdverbSuffixes(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    timedAtFourTimesTheLength(state, "a" + repeated("mente", 4 * n), "a" + repeated("mente", n),
                              [](const std::string &text) {
                                  return SpanishG2P::phonemize(text, KokoroAneLexicon::empty()).size();
                              });
}
BENCHMARK(BM_SpanishStackedAdverbSuffixes)->Arg(4000)->Unit(benchmark::kMillisecond);

// A dictionary of no words: every katakana is guessed, singly, in pairs and as the whole run.
struct JapaneseBenchTokenizer {
    test_support::TempFolder folder{"text-growth-japanese"};
    std::unique_ptr<JapaneseTokenizer> tokenizer;
    explicit JapaneseBenchTokenizer(bool overlappingCategories = false) {
        using namespace test_support;
        auto infos = mecabJapaneseCharInfos();
        if (overlappingCategories) {
            const uint32_t both = 1u << mecabKatakana | 1u << mecabHiragana;
            infos[U'ー'] = mecabCharInfo(both, mecabKatakana, 1, true, true);
            infos[U'ゝ'] = mecabCharInfo(both, mecabHiragana, 1, true, true);
        }
        writeMecabFile(folder.path() / "sys.dic",
                       mecabLexiconBytes({{"x", {{1, 1, 100, "x,x,x"}}, std::nullopt}}, 2, 2));
        writeMecabFile(folder.path() / "unk.dic", mecabLexiconBytes(mecabUnknownKeys(), 2, 2));
        writeMecabFile(folder.path() / "char.bin",
                       mecabCharBinBytes(mecabCategoryNames(), infos,
                                         mecabCharInfo(1u << mecabDefault, mecabDefault, 0, true, false)));
        writeMecabFile(folder.path() / "matrix.bin", mecabMatrixBytes(2, 2));
        tokenizer = std::make_unique<JapaneseTokenizer>(
            std::make_shared<const JapaneseMecabDictionary>(folder.path()));
    }
};

const JapaneseTokenizer &japaneseTokenizer() {
    static const JapaneseBenchTokenizer built;
    return *built.tokenizer;
}

void BM_JapaneseBlanksAfterAGuessedRun(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    auto text = [](std::size_t count) { return repeated("ア", count) + std::string(count, ' ') + "ア"; };
    timedAtFourTimesTheLength(state, text(4 * n), text(n), [](const std::string &input) {
        return japaneseTokenizer().tokenize(input).size();
    });
}
BENCHMARK(BM_JapaneseBlanksAfterAGuessedRun)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_JapaneseAlternatingCategories(benchmark::State &state) {
    static const JapaneseBenchTokenizer built(true);
    const auto n = static_cast<std::size_t>(state.range(0));
    timedAtFourTimesTheLength(
        state, repeated("ーゝ", 2 * n), repeated("ーゝ", n / 2),
        [](const std::string &input) { return built.tokenizer->tokenize(input).size(); });
}
BENCHMARK(BM_JapaneseAlternatingCategories)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_MandarinLongDigitRun(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    timedAtFourTimesTheLength(
        state, std::string(4 * n, '1'), std::string(n, '1'),
        [](const std::string &text) { return MandarinNumberNormalizer::normalize(text).size(); });
}
BENCHMARK(BM_MandarinLongDigitRun)->Arg(8000)->Unit(benchmark::kMillisecond);

void BM_LuxTtsSpacedPronunciations(benchmark::State &state) {
    static const LuxTtsG2p g2p = [] {
        test_support::TempFolder folder{"text-growth-luxtts"};
        std::ofstream(folder.path() / "lexicon.tsv.gz", std::ios::binary)
            << test_support::rawDeflate("a\t x \nb\ty  \n");
        std::ofstream(folder.path() / "aux.json", std::ios::binary)
            << R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {}})";
        return LuxTtsG2p(folder.path() / "lexicon.tsv.gz", folder.path() / "aux.json");
    }();
    const auto n = static_cast<std::size_t>(state.range(0));
    timedAtFourTimesTheLength(state, repeated("a b ", 2 * n), repeated("a b ", n / 2),
                              [](const std::string &text) { return g2p.phonemizeNormalized(text).size(); });
}
BENCHMARK(BM_LuxTtsSpacedPronunciations)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    // Freed memory stays with the process (no trimming), and blocks up to glibc's largest threshold come
    // from the heap rather than from a fresh mapping each time.
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
