// Arbitrary bytes as the rule metadata file (corrections-meta.json), read through the service's text
// stores as at start. The file is read or kept aside whole; the rule list, switching a rule on and
// forgetting one work on what was read; what is saved reads back at the next start.
#include "harkener-speech/FileTextStores.h"
#include "harkener-speech/RuleMeta.h"
#include "tests/fuzz/StoreFuzzFolder.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

harkener::FileTextStores::Options ruleMetaFuzzOptions(std::vector<std::string> &reports) {
    harkener::FileTextStores::Options options;
    options.systemKnows = [](const std::string &word) { return word.size() <= 3; };
    options.clock = &storefuzz::fixedNow;
    options.report = [&reports](const std::string &line) { reports.push_back(line); };
    return options;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const storefuzz::Folder &folder = storefuzz::Folder::get();
    folder.clear();
    const std::string bytes(storefuzz::capped(data, size));
    const auto metaPath = folder.write("corrections-meta.json", bytes).string();
    harkener::TextStorePaths paths;
    paths.correctionsPath = (folder.path() / "corrections.json").string();
    paths.metaPath = metaPath;

    std::vector<std::string> reports;
    std::string saved;
    {
        harkener::FileTextStores stores(ruleMetaFuzzOptions(reports));
        stores.configure(paths, false);
        if (!storefuzz::Folder::heldWhole(folder.path(), bytes))
            std::abort(); // the switched-off rules are gone
        const harkener::RuleMeta meta = stores.meta();
        const auto again = harkener::RuleMeta::decode(meta.encode());
        if (!again || again->encode() != meta.encode())
            std::abort(); // a save would write what the next start cannot read
        stores.ruleList();
        if (!meta.disabled.empty()) {
            const std::string key = meta.disabled.front().id();
            stores.setEnabled(key, true, {}, {});
            stores.setEnabled(key, false, {}, {});
        }
        stores.addByHand("fuzz", "fuzzed");
        stores.forget("fuzz");
        saved = stores.meta().encode();
    }
    if (reports.empty()) {
        harkener::FileTextStores next(ruleMetaFuzzOptions(reports));
        next.configure(paths, false);
        if (!reports.empty() || next.meta().encode() != saved)
            std::abort(); // the saved metadata does not read back
    }
    return 0;
}
