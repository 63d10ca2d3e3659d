// The text files of the g2pW polyphone model: the first byte picks "vocab.txt" (the BERT vocabulary,
// one token per line) or "POLYPHONIC_CHARS.txt" (character and reading per line); the rest is the
// file, read from a file of this process as the model store reads it. A vocabulary that loads
// encodes a text of its own tokens; a catalog that loads answers for every character and label.
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.h"
#include "FuzzScratchFolder.h"
#include "MandarinFuzzText.h"

#include <cstdint>
#include <filesystem>
#include <string>

using namespace DuzezorEduzu;

namespace {

const harkener_fuzz::ScratchFolder &g2pwScratch() {
    static const harkener_fuzz::ScratchFolder folder("fuzz-mandarin-g2pw");
    return folder;
}

void fuzzVocabulary(std::string_view file) {
    const auto path = g2pwScratch().write("vocab.txt", file);
    std::optional<MandarinBertTokenizer> tokenizer;
    try {
        tokenizer.emplace(MandarinBertTokenizer::load(path));
    } catch (const std::filesystem::filesystem_error &) {
        return;
    } catch (const MandarinBertTokenizer::LoadError &) {
        return;
    }
    const std::string text = harkener_fuzz::mandarinKeysText(tokenizer->vocab, 32) + harkener_fuzz::mandarinBaseText();
    const auto characters = UnicodeUtf8::characters(text);
    for (std::size_t maxLength : {std::size_t{0}, std::size_t{2}, std::size_t{7}, std::size_t{64}}) {
        const auto encoded = tokenizer->encode(characters, maxLength);
        volatile std::size_t sink = encoded.inputIds.size() + encoded.tokenPositionForChar.size();
        (void)sink;
    }
}

void fuzzCatalog(std::string_view file) {
    const auto path = g2pwScratch().write("POLYPHONIC_CHARS.txt", file);
    std::optional<MandarinPolyphoneCatalog> catalog;
    try {
        catalog.emplace(readUtf8FileContents(path));
    } catch (const std::filesystem::filesystem_error &) {
        return;
    } catch (const MandarinPolyphoneCatalog::LoadError &) {
        return;
    }
    volatile std::size_t sink = 0;
    for (const std::string &character : catalog->chars)
        if (const auto *labels = catalog->candidates(character))
            for (int64_t label : *labels)
                sink = sink + catalog->bopomofo(label).value_or("").size() +
                       catalog->bopomofoDigitForm(label).value_or("").size();
    const auto labelCount = static_cast<int64_t>(catalog->labels.size());
    for (int64_t label : {int64_t{-1}, labelCount, labelCount + 1})
        sink = sink + catalog->bopomofo(label).has_value() + catalog->bopomofoDigitForm(label).has_value();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::string_view file = harkener_fuzz::inputText(data + 1, size - 1);
    if (data[0] % 2 == 0)
        fuzzVocabulary(file);
    else
        fuzzCatalog(file);
    return 0;
}
