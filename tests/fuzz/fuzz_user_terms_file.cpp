// Arbitrary bytes as user-terms.tsv, read by the text stores at start into the user dictionary and
// casing rules and used on a text made of its terms. Adding a term rewrites the file with every
// term that was read, and the next start reads them back.
#include "harkener-speech/FileTextStores.h"
#include "harkener-speech/UserTerms.h"
#include "tests/fuzz/StoreFuzzFolder.h"

#include "HarkenerCore/UnicodeText.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

std::multiset<std::string> userTermNames(const std::vector<harkener::UserTerm> &terms) {
    std::multiset<std::string> names;
    for (const auto &t : terms)
        names.insert(t.term);
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const storefuzz::Folder &folder = storefuzz::Folder::get();
    folder.clear();
    const std::string bytes(storefuzz::capped(data, size));
    folder.write("terms/termini_professioni_v1.tsv", "termine\ttipo\tarea\tsotto_area\tcome_si_dice\n"
                                                     "Kubernetes\tx\tsoftware_sviluppo\t\tcubernetis\n");
    const auto path = folder.write("user-terms.tsv", bytes).string();

    harkener::FileTextStores::Options options;
    options.systemKnows = [](const std::string &word) { return word.size() <= 3; };
    options.clock = &storefuzz::fixedNow;
    options.report = [](const std::string &) {};
    harkener::FileTextStores stores(options);
    harkener::TextStorePaths paths;
    paths.termsDir = (folder.path() / "terms").string();
    paths.userTermsPath = path;
    stores.configure(paths, false);

    const std::vector<harkener::UserTerm> read = stores.userTerms();
    std::string text;
    for (std::size_t k = 0; k < read.size() && k < 8; ++k)
        text += HarkenerCore::UnicodeText::lowercased(read[k].term) + " " + read[k].spoken + (k % 2 ? ". " : ", ");
    stores.finalText(text, harkener::Finalize{});

    if (!stores.addUserTerm("Fuzzterm", "fuzz term", ""))
        std::abort();
    std::vector<harkener::UserTerm> kept = read;
    std::erase_if(kept, [](const harkener::UserTerm &t) {
        return HarkenerCore::UnicodeText::lowercased(t.term) == "fuzzterm";
    });
    const auto written = harkener::UserTerms::read(path);
    auto expected = userTermNames(kept);
    expected.insert("Fuzzterm");
    if (userTermNames(written) != expected)
        std::abort(); // adding a term lost one that was read
    return 0;
}
