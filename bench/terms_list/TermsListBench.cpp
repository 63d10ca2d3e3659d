// The terms listing over a catalogue of 20,000 entries with a three-letter query, against a plain
// loop of substring searches over the same lower-case texts and spoken forms in the same run (target:
// at most 2 times). For information, the whole "terms.list" round trip through the service binary.
#include "harkener-speech/FileTextStores.h"
#include "harkener-speech/TermSearch.h"
#include "tests/support/ServiceChild.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int termsListEntries = 20000;
constexpr const char *termsListQuery = "ame";

// 20,000 made-up terms of four syllables in a few areas, every third with a spoken form.
void writeTermsListFolder(const std::filesystem::path &dir) {
    static const char *const syllables[] = {"ba", "ce", "di", "fo", "gu", "la", "me", "ni",
                                            "po", "ru", "sa", "te", "vi", "zo", "an", "er"};
    static const char *const areas[] = {"civile_persone_beni", "procedura_civile", "software_sviluppo",
                                        "contabilita_bilancio", "risorse_umane"};
    std::filesystem::create_directories(dir);
    std::ofstream list(dir / "glossario_legale_it_v1.tsv");
    list << "termine\ttipo\tarea\tsotto_area\tcome_si_dice\n";
    for (int k = 0; k < termsListEntries; ++k) {
        std::string term;
        for (int n = k, s = 0; s < 4; ++s, n /= 16)
            term += syllables[n % 16];
        term[0] = static_cast<char>(term[0] - 'a' + 'A');
        list << term << "\tx\t" << areas[k % 5] << "\t\t"
             << (k % 3 == 0 ? term.substr(0, 4) + " " + term.substr(4) : "") << "\n";
    }
    std::ofstream(dir / "termini_professioni_v1.tsv") << "termine\ttipo\tarea\tsotto_area\tcome_si_dice\n";
}

double termsListMedian(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::string termsListReadLine(int fd, std::string &buffer) {
    for (;;) {
        if (const auto nl = buffer.find('\n'); nl != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            return line;
        }
        char chunk[1 << 16];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("the service ended");
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

void termsListWrite(int fd, const std::string &line) {
    const std::string bytes = line + "\n";
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("cannot write to the service");
        done += static_cast<std::size_t>(n);
    }
}

// Sends a command and returns its answer (the line with its id).
nlohmann::json termsListAsk(const testsupport::ServiceChild &child, std::string &buffer,
                            const nlohmann::json &command) {
    termsListWrite(child.in, command.dump());
    for (;;) {
        auto event = nlohmann::json::parse(termsListReadLine(child.out, buffer));
        if (event.value("id", "") == command["id"])
            return event;
    }
}

void BM_TermsList(benchmark::State &state) {
    test_support::TempFolder folder("bench-terms");
    writeTermsListFolder(folder.path() / "terms");
    harkener::FileTextStores stores;
    stores.configure({(folder.path() / "terms").string(), std::nullopt, std::nullopt,
                      (folder.path() / "user-terms.tsv").string(), std::nullopt},
                     false);
    const auto catalog = stores.catalog();
    if (!catalog) {
        state.SkipWithError("no catalogue");
        return;
    }
    harkener::TermSearch search;
    search.query = harkener::TermSearch::queryOf(termsListQuery);
    std::vector<double> listing, plain;
    int64_t matches = 0, plainMatches = 0;
    for (auto _ : state) {
        for (int round = 0; round < 50; ++round) {
            auto start = Clock::now();
            const auto found = search.run(catalog->entries);
            benchmark::DoNotOptimize(found.shown.data());
            listing.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            matches = found.matches;

            start = Clock::now();
            int64_t count = 0;
            for (const auto &entry : catalog->entries)
                if (entry.lower.find(search.query) != std::string::npos ||
                    entry.spokenLower.find(search.query) != std::string::npos)
                    ++count;
            benchmark::DoNotOptimize(count);
            plain.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            plainMatches = count;
        }
    }
    if (matches != plainMatches)
        state.SkipWithError("the listing and the plain loop disagree");
    state.counters["entries"] = static_cast<double>(catalog->entries.size());
    state.counters["matches"] = static_cast<double>(matches);
    state.counters["listing_us"] = termsListMedian(listing);
    state.counters["plain_us"] = termsListMedian(plain);
    state.counters["ratio"] = termsListMedian(listing) / termsListMedian(plain);
}

void BM_TermsListThroughTheBinary(benchmark::State &state) {
    std::signal(SIGPIPE, SIG_IGN);
    test_support::TempFolder folder("bench-terms-pipe");
    writeTermsListFolder(folder.path() / "terms");
    testsupport::ServiceChild child = testsupport::spawnServiceChild(testsupport::serviceBinaryPath());
    std::string buffer;
    std::vector<double> trips;
    try {
        const auto ready = termsListAsk(child, buffer,
                                        {{"cmd", "dictation.enable"},
                                         {"id", "e"},
                                         {"dataRoot", (folder.path() / "root").string()},
                                         {"termsDir", (folder.path() / "terms").string()},
                                         {"hotkey", false}});
        if (ready["event"] != "dictationReady")
            throw std::runtime_error(ready.dump());
        termsListAsk(child, buffer, {{"cmd", "terms.list"}, {"id", "warm"}}); // makes the catalogue
        for (auto _ : state) {
            for (int k = 0; k < 50; ++k) {
                const auto start = Clock::now();
                const auto answer = termsListAsk(
                    child, buffer, {{"cmd", "terms.list"}, {"id", std::to_string(k)}, {"q", termsListQuery}});
                trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                benchmark::DoNotOptimize(answer);
            }
        }
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
    ::close(child.in);
    ::close(child.out);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    state.counters["round_trip_us"] = termsListMedian(trips);
}

} // namespace

BENCHMARK(BM_TermsList)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TermsListThroughTheBinary)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
