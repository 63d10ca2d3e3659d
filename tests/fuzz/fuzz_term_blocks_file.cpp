// Arbitrary bytes as term-blocks.json, read by the built-in term dictionary as the text stores set
// it up at start. Nothing crashes; an undo the user makes afterwards is written with the blocks
// that were read, and the next start reads them all back.
#include "HarkenerCore/TermDictionary.h"
#include "harkener-speech/FileTextStores.h"
#include "tests/fuzz/StoreFuzzFolder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const storefuzz::Folder &folder = storefuzz::Folder::get();
    folder.clear();
    const std::string bytes(storefuzz::capped(data, size));
    folder.write("terms/glossario_legale_it_v1.tsv",
                 "termine\ttipo\tarea\tsotto_area\tcome_si_dice\n"
                 "giurisprudenza\tx\tprocedura_civile\t\tgiuris prudenza\n");
    const auto blocksPath = folder.write("term-blocks.json", bytes).string();

    harkener::FileTextStores::Options options;
    options.systemKnows = [](const std::string &word) { return word.size() <= 3; };
    options.clock = &storefuzz::fixedNow;
    options.report = [](const std::string &) {};
    harkener::FileTextStores stores(options);
    harkener::TextStorePaths paths;
    paths.termsDir = (folder.path() / "terms").string();
    paths.blocksPath = blocksPath;
    stores.configure(paths, false);
    const auto dictionary = stores.terms();
    if (!dictionary)
        std::abort();
    const auto before = dictionary->blocked();
    dictionary->correct("la giuris prudenza e la giurisprudensa");
    if (!dictionary->blockIfUndo("giurisprudenza", "giuris prudenza"))
        return 0; // a block read from the file already stops that correction
    const auto after = dictionary->blocked();
    if (!std::includes(after.begin(), after.end(), before.begin(), before.end()))
        std::abort(); // an undo dropped blocks read from the file

    const HarkenerCore::TermDictionary next{std::filesystem::path(blocksPath)};
    if (next.blocked() != after)
        std::abort(); // the written blocks do not read back
    return 0;
}
