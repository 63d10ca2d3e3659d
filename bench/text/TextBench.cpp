// The final-text chain (clean-up, term correction, learned corrections) on a 10,000-word Italian
// dictation with 1,000 correction rules and 5,000 terms, against an ICU-only reference measured in
// the same run: splitting the text into words and case-folding it.
#include "HarkenerCore/CorrectionStore.h"
#include "HarkenerCore/TermDictionary.h"
#include "HarkenerCore/TextCleanup.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace HarkenerCore;

constexpr int kWords = 10'000;
constexpr int kRules = 1'000;
constexpr int kTerms = 5'000;

const char *const kVocabulary[] = {
    "il",        "la",          "di",      "che",       "e",         "per",           "un",
    "una",       "non",         "con",     "del",       "della",     "nel",           "sono",
    "abbiamo",   "contratto",   "cliente", "pagamento", "fattura",   "società",       "avvocato",
    "udienza",   "sentenza",    "ricorso", "termine",   "giorni",    "documento",     "allegato",
    "richiesta", "risposta",    "domani",  "settimana", "prossima",  "ufficio",       "riunione",
    "progetto",  "lavoro",      "importo", "euro",      "anno",      "mese",          "città",
    "perché",    "però",        "più",     "già",       "così",      "verificare",    "inviare",
    "ricevuto",  "controllare", "firmare", "approvare", "bilancio",  "dichiarazione", "modello",
    "scadenza",  "banca",       "conto",   "mutuo",     "interessi", "tribunale",     "giudice",
    "parte",     "causa",       "atto",    "notifica",  "deposito",  "copia",         "originale",
    "verbale",   "assemblea",   "socio",   "capitale",  "quota",     "azienda",       "dipendente",
    "stipendio", "contributi",  "ferie",
};

const char *const kSyllables[] = {"ba", "ce", "di", "fo", "gu",  "la",  "me",  "ni",   "po",  "ru",
                                  "sa", "te", "vi", "zo", "tra", "pre", "con", "ster", "mol", "quan"};

std::string pseudoWord(std::mt19937 &rng, int syllables) {
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(kSyllables)) - 1);
    std::string out;
    for (int k = 0; k < syllables; ++k)
        out += kSyllables[pick(rng)];
    return out;
}

struct Fixture {
    std::filesystem::path folder;
    std::string text;
    std::shared_ptr<TermDictionary> dictionary;
    std::unique_ptr<CorrectionStore> store;
    std::size_t wordCount = 0;

    Fixture() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bench-text-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        folder = pattern;
        std::mt19937 rng(20261212);

        // Terms: made-up long words, so the indexes hold realistic key lengths.
        std::vector<std::string> terms;
        std::string tsv = "termine\tnota\tarea\tnota\tpronuncia\n";
        for (int k = 0; k < kTerms; ++k) {
            std::string term = pseudoWord(rng, 4 + k % 3);
            if (k % 10 == 0)
                term += " " + pseudoWord(rng, 3);
            terms.push_back(term);
            tsv += term + "\tx\tprofessioni_varie\t\t\n";
        }
        std::ofstream(folder / "terms.tsv") << tsv;
        dictionary = std::make_shared<TermDictionary>(folder / "term-blocks.json");
        dictionary->load({folder / "terms.tsv"});

        // Rules: made-up misspellings; a few of them occur in the text.
        std::vector<std::string> wrongs;
        nlohmann::json rules = nlohmann::json::array();
        for (int k = 0; k < kRules; ++k) {
            std::string wrong = pseudoWord(rng, 3) + "x";
            wrongs.push_back(wrong);
            rules.push_back({{"wrong", wrong},
                             {"right", "Giusto" + std::to_string(k)},
                             {"learnedAt", "2026-01-01T00:00:00Z"},
                             {"timesLearned", 1},
                             {"timesApplied", 0}});
        }
        std::ofstream(folder / "corrections.json") << rules.dump(2);
        store = std::make_unique<CorrectionStore>(folder / "corrections.json");
        store->setTermDictionary(dictionary);

        // The dictation: ordinary words with spoken punctuation, fillers, acronyms, long numbers,
        // one-letter misspellings of terms and a few learned misspellings.
        std::uniform_int_distribution<int> word(0, static_cast<int>(std::size(kVocabulary)) - 1);
        std::uniform_int_distribution<int> roll(0, 999);
        while (wordCount < static_cast<std::size_t>(kWords)) {
            int r = roll(rng);
            std::string w;
            if (r < 40)
                w = "virgola";
            else if (r < 60)
                w = "punto fermo";
            else if (r < 65)
                w = "punto interrogativo";
            else if (r < 70)
                w = "a capo";
            else if (r < 85)
                w = "ehm";
            else if (r < 95)
                w = "l'iva";
            else if (r < 100)
                w = "inps";
            else if (r < 110)
                w = std::to_string(10000 + r * 137);
            else if (r < 125) {
                std::string t = terms[static_cast<std::size_t>(roll(rng)) % terms.size()];
                t[t.size() - 3] = t[t.size() - 3] == 'a' ? 'e' : 'a'; // one letter off near the end
                w = t;
            } else if (r < 130)
                w = wrongs[static_cast<std::size_t>(roll(rng)) % 20];
            else
                w = kVocabulary[word(rng)];
            text += w + " ";
            wordCount += 1 + static_cast<std::size_t>(std::count(w.begin(), w.end(), ' '));
        }
        // Warm the spell-check cache as a long-running service would have it.
        dictionary->correct(TextCleanup::clean(text));
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

// The ICU-only reference: words by the word break iterator, and the case-folded text.
std::size_t icuBaseline(const std::string &text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    static thread_local std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createWordInstance(icu::Locale::getItalian(), status));
    it->setText(u);
    std::size_t words = 0;
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next())
        if (it->getRuleStatus() != UBRK_WORD_NONE)
            ++words;
    u.foldCase();
    std::string out;
    u.toUTF8String(out);
    return words + out.size();
}

std::string chain(const std::string &text) {
    Fixture &f = fixture();
    std::string cleaned = TextCleanup::clean(text);
    std::string corrected = f.dictionary->correct(cleaned).text;
    return f.store->apply(corrected);
}

template <typename F> double seconds(F &&f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void setWordRate(benchmark::State &state) {
    state.counters["words/s"] =
        benchmark::Counter(static_cast<double>(fixture().wordCount) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_IcuBaseline(benchmark::State &state) {
    const std::string &text = fixture().text;
    for (auto _ : state)
        benchmark::DoNotOptimize(icuBaseline(text));
    setWordRate(state);
}

void BM_Clean(benchmark::State &state) {
    const std::string &text = fixture().text;
    for (auto _ : state)
        benchmark::DoNotOptimize(TextCleanup::clean(text));
    setWordRate(state);
}

// Each clean-up step alone on the text as it reaches that step.
void BM_CleanStep(benchmark::State &state) {
    using Step = std::string (*)(std::string_view);
    const Step steps[] = {&TextCleanup::spokenPunctuation, &TextCleanup::removeFillers,
                          &TextCleanup::fixAcronyms,       &TextCleanup::thousands,
                          &TextCleanup::spacing,           &TextCleanup::capitals};
    std::string input = fixture().text;
    for (int64_t k = 0; k < state.range(0); ++k)
        input = steps[k](input);
    for (auto _ : state)
        benchmark::DoNotOptimize(steps[state.range(0)](input));
    setWordRate(state);
}

void BM_TermCorrect(benchmark::State &state) {
    std::string cleaned = TextCleanup::clean(fixture().text);
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture().dictionary->correct(cleaned));
    setWordRate(state);
}

void BM_ApplyRules(benchmark::State &state) {
    std::string corrected = fixture().dictionary->correct(TextCleanup::clean(fixture().text)).text;
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture().store->apply(corrected));
    setWordRate(state);
}

// The whole chain and the reference, alternated in every iteration so both see the same machine state.
void BM_ChainVsIcuBaseline(benchmark::State &state) {
    const std::string &text = fixture().text;
    double chainTime = 0, baseTime = 0;
    for (auto _ : state) {
        baseTime += seconds([&] { benchmark::DoNotOptimize(icuBaseline(text)); });
        chainTime += seconds([&] { benchmark::DoNotOptimize(chain(text)); });
    }
    setWordRate(state);
    state.counters["chain_words/s"] =
        static_cast<double>(fixture().wordCount) * static_cast<double>(state.iterations()) / chainTime;
    state.counters["baseline_words/s"] =
        static_cast<double>(fixture().wordCount) * static_cast<double>(state.iterations()) / baseTime;
    state.counters["ratio_chain_vs_icu"] = chainTime / baseTime;
}

BENCHMARK(BM_IcuBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Clean)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanStep)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TermCorrect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyRules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainVsIcuBaseline)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
