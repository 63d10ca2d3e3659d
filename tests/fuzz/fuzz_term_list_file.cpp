// Arbitrary bytes as a built-in term list of the terms folder (tab-separated, one header line),
// loaded by the text stores at start, browsed as the catalogue and used on a text made of its own
// terms: nothing crashes.
#include "HarkenerCore/TermDictionary.h"
#include "harkener-speech/FileTextStores.h"
#include "tests/fuzz/StoreFuzzFolder.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const storefuzz::Folder &folder = storefuzz::Folder::get();
    folder.clear();
    // Both lists are read in turn; the first byte says which one the input is.
    const bool legal = size > 0 && (data[0] & 1);
    const std::string bytes(storefuzz::capped(data + (size > 0), size - (size > 0)));
    folder.write(legal ? "terms/glossario_legale_it_v1.tsv" : "terms/termini_professioni_v1.tsv", bytes);

    harkener::FileTextStores::Options options;
    options.systemKnows = [](const std::string &word) { return word.size() <= 3; };
    options.clock = &storefuzz::fixedNow;
    options.report = [](const std::string &) {};
    harkener::FileTextStores stores(options);
    harkener::TextStorePaths paths;
    paths.termsDir = (folder.path() / "terms").string();
    stores.configure(paths, false);
    const auto dictionary = stores.terms();
    if (!dictionary)
        std::abort();
    const auto catalog = stores.catalog();
    if (!catalog || catalog->entries.size() > dictionary->terms().size())
        std::abort();

    std::string text;
    for (std::size_t k = 0; k < dictionary->terms().size() && k < 8; ++k)
        text += dictionary->terms()[k].text + (k % 2 ? " e " : ", ");
    stores.finalText(text, harkener::Finalize{});
    dictionary->correct(text);
    return 0;
}
