// Arbitrary bytes as corrections.json, opened the way the service opens it at start. The store
// either reads the rules or moves the file aside whole; what it read survives its own save and the
// next start; applying the rules to a text made of their words never crashes.
#include "HarkenerCore/CorrectionStore.h"
#include "tests/fuzz/StoreFuzzFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using HarkenerCore::CorrectionRule;
using HarkenerCore::CorrectionStore;

// Equal as the file keeps them: dates in whole seconds.
bool sameRulesOnDisk(const std::vector<CorrectionRule> &a, const std::vector<CorrectionRule> &b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (a[k].wrong != b[k].wrong || a[k].right != b[k].right || a[k].timesLearned != b[k].timesLearned ||
            a[k].timesApplied != b[k].timesApplied ||
            std::chrono::floor<std::chrono::seconds>(a[k].learnedAt) !=
                std::chrono::floor<std::chrono::seconds>(b[k].learnedAt))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const storefuzz::Folder &folder = storefuzz::Folder::get();
    folder.clear();
    const std::string bytes(storefuzz::capped(data, size));
    const auto path = folder.write("corrections.json", bytes);
    std::vector<std::string> reports;
    const auto report = [&reports](const std::string &line) { reports.push_back(line); };

    std::vector<CorrectionRule> rules;
    {
        CorrectionStore store(path, &storefuzz::fixedNow, report);
        rules = store.all();
        if (!storefuzz::Folder::heldWhole(folder.path(), bytes))
            std::abort(); // the user's file is gone
        const auto again = CorrectionStore::decode(CorrectionStore::encode(rules));
        if (!again || !sameRulesOnDisk(*again, rules))
            std::abort(); // a save would write what the next start cannot read
        std::string text;
        for (std::size_t k = 0; k < rules.size() && k < 8; ++k)
            text += rules[k].wrong + (k % 2 ? ", " : " ");
        store.apply(text);
        store.add("fuzz", "fuzzed"); // a save of everything read
    }
    if (reports.empty()) {
        CorrectionStore next(path, &storefuzz::fixedNow, report);
        const bool hadFuzz = std::any_of(rules.begin(), rules.end(), [](const auto &r) { return r.id() == "fuzz"; });
        if (!reports.empty() || next.all().size() != rules.size() + (hadFuzz ? 0 : 1))
            std::abort(); // the saved file does not read back
    }
    return 0;
}
