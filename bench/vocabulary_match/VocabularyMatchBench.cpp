// Candidate search of the rescorer over a 150-word transcript with 100 and 1,000 terms: the linear search
// against a baseline making the same comparisons with a plain byte-level edit distance (no user-perceived
// characters), and the tree-assisted search at 1,000 terms against the linear one.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"

#include "tests/support/CtcModelFixture.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

namespace {

using DuzezorEduzu::CustomVocabularyTerm;
using DuzezorEduzu::VocabularyRescorer;

std::string matchBenchWord(std::mt19937 &rng) {
    std::uniform_int_distribution<int> length(3, 10);
    std::uniform_int_distribution<int> letter(0, 25);
    std::string word;
    for (int n = length(rng); n > 0; --n)
        word += static_cast<char>('a' + letter(rng));
    return word;
}

std::vector<CustomVocabularyTerm> matchBenchTerms(int count) {
    std::mt19937 rng(static_cast<unsigned>(count));
    std::vector<CustomVocabularyTerm> terms;
    for (int i = 0; i < count; ++i) {
        std::string text = matchBenchWord(rng);
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
        if (i % 5 == 0)
            text += " " + matchBenchWord(rng);
        terms.emplace_back(text);
    }
    return terms;
}

const std::vector<std::string> &matchBenchTranscript() {
    static const std::vector<std::string> words = [] {
        std::mt19937 rng(150);
        std::vector<std::string> list;
        for (int i = 0; i < 150; ++i)
            list.push_back(matchBenchWord(rng));
        return list;
    }();
    return words;
}

VocabularyRescorer matchBenchRescorer(const std::vector<CustomVocabularyTerm> &terms) {
    static test_support::TempFolder folder("matchbench");
    test_support::writeBpeTokenizerJson(folder.path(), test_support::letterBpeTokenizer());
    return VocabularyRescorer::create(
        DuzezorEduzu::CtcKeywordSpotter(DuzezorEduzu::CtcModels{}, 32),
        DuzezorEduzu::CustomVocabularyContext(terms, 0.5f, -12.0f, 0.5f, 0.54f, 3),
        VocabularyRescorer::Config{true, 3, 1, 2.0f, 0.0f, 0.0f, true}, folder.path());
}

// The word and up to three following words, as the word-centric driver passes them.
template <typename Search> std::size_t matchBenchPass(Search &&search) {
    const auto &words = matchBenchTranscript();
    std::size_t found = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::vector<std::string> following(words.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                           words.begin() +
                                               static_cast<std::ptrdiff_t>(std::min(words.size(), i + 4)));
        found += search(words[i], following);
    }
    return found;
}

// The baseline: the same comparisons over bytes.
int matchBenchByteDistance(const std::string &a, const std::string &b) {
    std::vector<int> previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j)
            current[j] = std::min(
                {previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1), previous[j] + 1, current[j - 1] + 1});
        std::swap(previous, current);
    }
    return previous[b.size()];
}

float matchBenchByteSimilarity(const std::string &a, const std::string &b) {
    const std::size_t longer = std::max(a.size(), b.size());
    return longer == 0 ? 1.0f
                       : 1.0f - static_cast<float>(matchBenchByteDistance(a, b)) / static_cast<float>(longer);
}

float matchBenchByteFactor(const std::string &a, const std::string &b) {
    const auto longer = static_cast<float>(std::max(a.size(), b.size()));
    return longer == 0 ? 1.0f : std::sqrt(static_cast<float>(std::min(a.size(), b.size())) / longer);
}

std::string matchBenchByteNormalized(const std::string &text) {
    std::string result;
    for (char c : text) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (std::isalnum(static_cast<unsigned char>(lower)) || lower == '\'' || lower == '-')
            result += lower;
        else if ((c == ' ' || c == '\t' || c == '\n') && !result.empty() && result.back() != ' ')
            result += ' ';
    }
    while (!result.empty() && result.back() == ' ')
        result.pop_back();
    return result;
}

std::size_t matchBenchBaseline(const std::vector<CustomVocabularyTerm> &terms, const std::string &word,
                               const std::vector<std::string> &following) {
    std::size_t kept = 0;
    const std::string glued2 = following.empty() ? "" : word + following[0];
    const std::string glued3 = following.size() < 2 ? "" : word + following[0] + following[1];
    std::vector<std::string> phrases;
    std::string phrase = word;
    for (std::size_t i = 0; i < std::min<std::size_t>(following.size(), 3); ++i)
        phrases.push_back(phrase += " " + following[i]);
    for (const auto &term : terms) {
        const std::string form = matchBenchByteNormalized(term.text());
        if (form.empty())
            continue;
        if (form.find(' ') == std::string::npos) {
            kept += matchBenchByteSimilarity(word, form) >= 0.5f;
            if (!glued2.empty())
                kept += matchBenchByteSimilarity(glued2, form) * matchBenchByteFactor(glued2, form) >= 0.5f;
            if (glued3.size() > 5)
                kept += matchBenchByteSimilarity(glued3, form) * matchBenchByteFactor(glued3, form) >= 0.5f;
        } else {
            for (const auto &p : phrases)
                kept += matchBenchByteSimilarity(p, form) >= 0.5f;
        }
    }
    return kept;
}

double matchBenchSeconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LinearCandidateSearch(benchmark::State &state) {
    const auto terms = matchBenchTerms(static_cast<int>(state.range(0)));
    const auto rescorer = matchBenchRescorer(terms);
    double linearSeconds = 0;
    double baselineSeconds = 0;
    std::size_t matches = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        matches = matchBenchPass([&](const std::string &word, const std::vector<std::string> &following) {
            return rescorer.findCandidateTermsForWord(word, following, 0.5f).size();
        });
        const double linear = matchBenchSeconds(start);
        state.SetIterationTime(linear);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(
            matchBenchPass([&](const std::string &word, const std::vector<std::string> &following) {
                return matchBenchBaseline(terms, word, following);
            }));
        const double baseline = matchBenchSeconds(start);
        // The fastest of each: the machine is shared, and load only ever adds time.
        linearSeconds = linearSeconds == 0 ? linear : std::min(linearSeconds, linear);
        baselineSeconds = baselineSeconds == 0 ? baseline : std::min(baselineSeconds, baseline);
    }
    state.counters["matches"] = static_cast<double>(matches);
    state.counters["linearMs"] = linearSeconds * 1e3;
    state.counters["byteBaselineMs"] = baselineSeconds * 1e3;
    state.counters["linearOverBaseline"] = linearSeconds / baselineSeconds;
}
BENCHMARK(BM_LinearCandidateSearch)
    ->Arg(100)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_TreeAssistedCandidateSearch(benchmark::State &state) {
    const auto terms = matchBenchTerms(1000);
    const auto linear = matchBenchRescorer(terms);
    const auto tree = linear.withBKTree(DuzezorEduzu::BKTree(terms));
    double treeSeconds = 0;
    double linearSeconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(
            matchBenchPass([&](const std::string &word, const std::vector<std::string> &following) {
                return tree.findCandidateTermsForWord(word, following, 0.5f).size();
            }));
        const double treeTime = matchBenchSeconds(start);
        state.SetIterationTime(treeTime);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(
            matchBenchPass([&](const std::string &word, const std::vector<std::string> &following) {
                return linear.findCandidateTermsForWord(word, following, 0.5f).size();
            }));
        const double linearTime = matchBenchSeconds(start);
        treeSeconds = treeSeconds == 0 ? treeTime : std::min(treeSeconds, treeTime);
        linearSeconds = linearSeconds == 0 ? linearTime : std::min(linearSeconds, linearTime);
    }
    state.counters["treeMs"] = treeSeconds * 1e3;
    state.counters["linearMs"] = linearSeconds * 1e3;
    state.counters["treeOverLinear"] = treeSeconds / linearSeconds;
}
BENCHMARK(BM_TreeAssistedCandidateSearch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
