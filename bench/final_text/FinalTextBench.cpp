// The final-text chain through the text stores (locks, snapshots, enforcing switched-off rules) on a
// 10,000-word dictation, against the same components called directly in the same run: 5,000
// built-in terms, 200 user terms of which 50 carry capitals, 500 correction rules (10 switched off).
#include "harkener-speech/FileTextStores.h"

#include "HarkenerCore/CorrectionStore.h"
#include "HarkenerCore/TermDictionary.h"
#include "HarkenerCore/TextCleanup.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWords = 10'000;
constexpr int kTerms = 5'000;
constexpr int kUserTerms = 200;
constexpr int kCapitalised = 50;
constexpr int kRules = 500;
constexpr int kDisabled = 10;

const char *const kVocabulary[] = {
    "il",       "la",        "di",        "che",      "e",          "per",      "un",       "una",
    "non",      "con",       "del",       "della",    "nel",        "sono",     "abbiamo",  "contratto",
    "cliente",  "pagamento", "fattura",   "società",  "avvocato",   "udienza",  "sentenza", "ricorso",
    "termine",  "giorni",    "documento", "allegato", "richiesta",  "risposta", "domani",   "settimana",
    "ufficio",  "riunione",  "progetto",  "lavoro",   "importo",    "euro",     "anno",     "mese",
    "perché",   "però",      "più",       "già",      "verificare", "inviare",  "ricevuto", "bilancio",
    "scadenza", "banca",     "conto",     "mutuo",    "tribunale",  "giudice",  "notifica", "verbale",
};

const char *const kSyllables[] = {"ba", "ce", "di", "fo", "gu",  "la",  "me",  "ni",   "po",  "ru",
                                  "sa", "te", "vi", "zo", "tra", "pre", "con", "ster", "mol", "quan"};

std::string madeUpWord(std::mt19937 &rng, int syllables) {
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(kSyllables)) - 1);
    std::string out;
    for (int k = 0; k < syllables; ++k)
        out += kSyllables[pick(rng)];
    return out;
}

struct Fixture {
    std::filesystem::path folder;
    std::string text;
    std::size_t wordCount = 0;
    harkener::FileTextStores stores;

    Fixture() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bench-final-text-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        folder = pattern;
        std::filesystem::create_directories(folder / "terms");
        std::mt19937 rng(20261213);

        std::vector<std::string> terms;
        std::string list = "termine\ttipo\tarea\tsotto_area\tcome_si_dice\n";
        for (int k = 0; k < kTerms; ++k) {
            std::string term = madeUpWord(rng, 4 + k % 3);
            if (k % 10 == 0)
                term += " " + madeUpWord(rng, 3);
            terms.push_back(term);
            list += term + "\tx\tprofessioni_varie\t\t\n";
        }
        std::ofstream(folder / "terms" / "glossario_legale_it_v1.tsv") << list;

        std::vector<std::string> userTerms;
        std::string user = "termine\ttipo\tarea\tsotto_area\tcome_si_dice\tlingua\taggiunto\n";
        for (int k = 0; k < kUserTerms; ++k) {
            std::string term = madeUpWord(rng, 3 + k % 2) + "k";
            if (k < kCapitalised)
                term[0] = static_cast<char>(term[0] - 'a' + 'A');
            userTerms.push_back(term);
            user += term + "\tutente\tvarie\t\t\t\t\n";
        }
        std::ofstream(folder / "user-terms.tsv") << user;

        std::vector<std::string> wrongs;
        nlohmann::json rules = nlohmann::json::array();
        nlohmann::json disabled = nlohmann::json::array();
        for (int k = 0; k < kRules; ++k) {
            std::string wrong = madeUpWord(rng, 3) + "x";
            wrongs.push_back(wrong);
            nlohmann::json rule = {{"wrong", wrong},
                                   {"right", "Giusto" + std::to_string(k)},
                                   {"learnedAt", "2026-01-01T00:00:00Z"},
                                   {"timesLearned", 1},
                                   {"timesApplied", 0}};
            (k < kDisabled ? disabled : rules).push_back(rule);
        }
        std::ofstream(folder / "corrections.json") << rules.dump(2);
        std::ofstream(folder / "corrections-meta.json")
            << nlohmann::json({{"origins", nlohmann::json::object()}, {"disabled", disabled}}).dump(2);

        harkener::TextStorePaths paths;
        paths.termsDir = (folder / "terms").string();
        paths.blocksPath = (folder / "term-blocks.json").string();
        paths.correctionsPath = (folder / "corrections.json").string();
        paths.userTermsPath = (folder / "user-terms.tsv").string();
        paths.metaPath = (folder / "corrections-meta.json").string();
        stores.configure(paths, false);

        std::uniform_int_distribution<int> word(0, static_cast<int>(std::size(kVocabulary)) - 1);
        std::uniform_int_distribution<int> roll(0, 999);
        while (wordCount < static_cast<std::size_t>(kWords)) {
            const int r = roll(rng);
            std::string w;
            if (r < 40)
                w = "virgola";
            else if (r < 55)
                w = "ehm";
            else if (r < 70) {
                std::string t = terms[static_cast<std::size_t>(roll(rng)) % terms.size()];
                t[t.size() - 3] = t[t.size() - 3] == 'a' ? 'e' : 'a'; // one letter off near the end
                w = t;
            } else if (r < 85) {
                std::string t = userTerms[static_cast<std::size_t>(roll(rng)) % userTerms.size()];
                t[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
                w = t;
            } else if (r < 90)
                w = wrongs[static_cast<std::size_t>(roll(rng)) % 40];
            else
                w = kVocabulary[word(rng)];
            text += w + " ";
            wordCount += 1 + static_cast<std::size_t>(std::count(w.begin(), w.end(), ' '));
        }
        // Warm every cache as a long-running service would have it.
        stores.finalText(text, harkener::Finalize{});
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

// The same components, called without the stores.
std::string directChain(const std::string &text) {
    Fixture &f = fixture();
    static const auto builtin = f.stores.terms();
    static const auto user = f.stores.userDictionary();
    static const auto casing = f.stores.userCase();
    static const auto store = f.stores.corrections();
    std::string out = HarkenerCore::TextCleanup::clean(text);
    out = builtin->correct(out).text;
    out = user->correct(out).text;
    out = casing->apply(out).first;
    return store->apply(out);
}

std::string throughStores(const std::string &text) {
    return fixture().stores.finalText(text, harkener::Finalize{}).text;
}

template <typename F> double seconds(F &&f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both alternated in every iteration so that they see the same machine state.
void BM_FinalTextVsDirectChain(benchmark::State &state) {
    const std::string &text = fixture().text;
    if (directChain(text) != throughStores(text)) {
        state.SkipWithError("the two chains disagree");
        return;
    }
    double storesTime = 0, directTime = 0;
    for (auto _ : state) {
        directTime += seconds([&] { benchmark::DoNotOptimize(directChain(text)); });
        storesTime += seconds([&] { benchmark::DoNotOptimize(throughStores(text)); });
    }
    const double words = static_cast<double>(fixture().wordCount) * static_cast<double>(state.iterations());
    state.counters["stores_words/s"] = words / storesTime;
    state.counters["direct_words/s"] = words / directTime;
    state.counters["ratio_stores_vs_direct"] = storesTime / directTime;
}

BENCHMARK(BM_FinalTextVsDirectChain)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
