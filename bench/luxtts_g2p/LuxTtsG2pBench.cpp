// The LuxTTS English converter against references timed in the same iteration; "ratio" is ours over the
// reference:
// - lexicon load: a converter read from a generated 140,000-row raw-DEFLATE lexicon (and a small auxiliary
//   file), against reading the same file, inflating it with zlib and splitting it into lines; target 2.5;
// - phonemize: a 10,000-word text, every word in the lexicon, against one ICU pass over the same text
//   (grapheme segmentation and lower-casing); target 5.
#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsG2p.h"
#include "platform/compression/RawDeflate.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/IcuReferencePass.h"
#include "tests/support/RawDeflateWriter.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <random>

namespace {

using DuzezorEduzu::LuxTtsG2p;

constexpr std::size_t luxBenchRows = 140000;
constexpr std::size_t luxBenchTextWords = 10000;

std::string luxBenchRandomWord(std::mt19937 &rng) {
    static const char *const syllables[] = {"ka", "lo", "mi",  "sten", "ra", "bo", "qui", "der",
                                            "ma", "tu", "fel", "gor",  "an", "pe", "sil", "wex"};
    std::uniform_int_distribution<int> count(2, 4);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(syllables) - 1);
    std::string word;
    for (int n = count(rng); n > 0; --n)
        word += syllables[pick(rng)];
    return word;
}

std::string luxBenchPron(std::mt19937 &rng) {
    static const char *const phones[] = {"k",      "\u0251", "l",      "o\u028A", "m",      "\u026A",
                                         "s",      "t",      "\u025B", "n",       "\u0279", "b",
                                         "\u0259", "d",      "\u025A", "f",       "\u0261", "\u00E6"};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(phones) - 1);
    std::uniform_int_distribution<int> length(3, 8);
    std::string pron;
    const int n = length(rng);
    for (int i = 0; i < n; ++i)
        pron += (i == 1 ? "\u02C8" : "") + std::string(phones[pick(rng)]);
    return pron;
}

struct LuxBenchData {
    test_support::TempFolder folder{"luxtts-bench"};
    std::filesystem::path lexiconPath;
    std::filesystem::path auxPath;
    std::string text;

    LuxBenchData() {
        LuxBenchData &d = *this;
        std::mt19937 rng(87);
        std::vector<std::string> words;
        std::string tsv;
        std::uniform_int_distribution<int> variant(0, 9);
        while (words.size() < luxBenchRows) {
            std::string word = luxBenchRandomWord(rng);
            if (words.size() % 7 == 0)
                word[0] = static_cast<char>(word[0] - 'a' + 'A');
            words.push_back(word);
            tsv += word + "\t" + luxBenchPron(rng);
            // About a third of the rows carry variants, as a real lexicon's do.
            if (variant(rng) < 3)
                tsv += "\t" + luxBenchPron(rng) + "\t" + luxBenchPron(rng) + "\t" + luxBenchPron(rng);
            tsv += "\n";
        }
        d.lexiconPath = d.folder.path() / "lexicon.tsv.gz";
        d.auxPath = d.folder.path() / "aux.json";
        std::ofstream(d.lexiconPath, std::ios::binary) << test_support::rawDeflate(tsv);
        std::ofstream(d.auxPath, std::ios::binary)
            << R"({"phrases": {}, "homographs": {}, "flag_sets": {"pause": ["but"]}, "letters": {"a": "e"}})";
        std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
        std::uniform_int_distribution<int> punctuation(0, 11);
        for (std::size_t i = 0; i < luxBenchTextWords; ++i) {
            d.text += words[pick(rng)];
            const int p = punctuation(rng);
            d.text += p == 0 ? ". " : p == 1 ? ", " : " ";
        }
    }
};

const LuxBenchData &luxBenchData() {
    static const LuxBenchData data;
    return data;
}

std::string luxBenchReadFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void BM_LuxTtsLexiconLoad(benchmark::State &state) {
    const LuxBenchData &data = luxBenchData();
    test_support::timedAgainstReference(
        state, 2.5,
        [&] {
            const LuxTtsG2p g2p(data.lexiconPath, data.auxPath);
            return g2p.entryCount();
        },
        [&] {
            const std::string text = platform::compression::inflateRaw(luxBenchReadFile(data.lexiconPath));
            std::vector<std::string_view> lines;
            std::string_view rest(text);
            for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
                lines.push_back(rest.substr(0, end));
                rest.remove_prefix(end + 1);
            }
            return lines.size();
        });
}
BENCHMARK(BM_LuxTtsLexiconLoad)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_LuxTtsPhonemize(benchmark::State &state) {
    const LuxBenchData &data = luxBenchData();
    static const LuxTtsG2p g2p(data.lexiconPath, data.auxPath);
    test_support::timedAgainstReference(
        state, 5.0, [&] { return g2p.phonemize(data.text).size(); },
        [&] { return test_support::icuGraphemesAndLowercase(data.text); });
}
BENCHMARK(BM_LuxTtsPhonemize)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
