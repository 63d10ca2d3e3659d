#pragma once
// A small data root for the text stores: two short term lists, a blocks file, a user-terms file,
// and stores whose known-word test, clock and reports are the test's own.
#include "harkener-speech/FileTextStores.h"

#include "tests/HarkenerCore/TextTestFolder.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace textstoretest {

inline constexpr const char *listHeader = "termine\ttipo\tarea\tsotto_area\tcome_si_dice\n";

// Ordinary words of the fixtures' texts; every other word counts as unknown.
inline std::set<std::string> ordinaryWords() {
    return {"la",     "il",     "di", "e",   "per",  "un",   "una",
            "chiama", "scrivi", "a",  "con", "casa", "rosa", "mario"};
}

class TextStoreFolder : public HarkenerCoreTest::TextTestFolder {
public:
    TextStoreFolder() {
        writeList("terms/glossario_legale_it_v1.tsv",
                  "responsabilità\tx\tcivile_persone_beni\t\t\n"
                  "giurisprudenza\tx\tprocedura_civile\t\tgiuris prudenza\n");
        writeList("terms/termini_professioni_v1.tsv", "Kubernetes\tx\tsoftware_sviluppo\t\tcubernetis\n");
        write("term-blocks.json", "[]");
    }
    std::string termsDir() const { return (path() / "terms").string(); }
    std::string blocks() const { return (path() / "term-blocks.json").string(); }
    std::string correctionsFile() const { return (path() / "corrections.json").string(); }
    std::string userTermsFile() const { return (path() / "user-terms.tsv").string(); }
    std::string metaFile() const { return (path() / "corrections-meta.json").string(); }

    harkener::TextStorePaths allPaths() const {
        return {termsDir(), blocks(), correctionsFile(), userTermsFile(), metaFile()};
    }
    // A term list: the header, then the rows.
    void writeList(const std::string &name, std::string_view rows) const {
        std::string text = listHeader;
        text.append(rows);
        write(name, text);
    }
    void writeUserTerms(std::string_view rows) const {
        std::string text = "termine\ttipo\tarea\tsotto_area\tcome_si_dice\tlingua\taggiunto\n";
        text.append(rows);
        write("user-terms.tsv", text);
    }
};

inline harkener::TextStorePaths correctionsOnly(const std::string &path) {
    harkener::TextStorePaths paths;
    paths.correctionsPath = path;
    return paths;
}

// Reports collected for the test, a clock one second further at every reading.
struct StoreOptions {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> reports = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::chrono::system_clock::time_point> now =
        std::make_shared<std::chrono::system_clock::time_point>(
            std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + std::chrono::hours(9));

    harkener::FileTextStores::Options options(std::set<std::string> known = ordinaryWords()) const {
        harkener::FileTextStores::Options o;
        o.systemKnows = [known = std::move(known)](const std::string &w) { return known.count(w) > 0; };
        o.clock = [m = mutex, n = now] {
            std::lock_guard lock(*m);
            *n += std::chrono::seconds(1);
            return *n;
        };
        o.report = [m = mutex, r = reports](const std::string &line) {
            std::lock_guard lock(*m);
            r->push_back(line);
        };
        return o;
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(*mutex);
        return *reports;
    }
};

} // namespace textstoretest
