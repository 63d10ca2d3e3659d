// The phoneme vocabularies: an even first byte gives the Kokoro "vocab.json" (one character to one
// id), read from a file of this process as the model store reads it and then used to encode a text
// of its own keys; an odd one gives the G2P model's "g2p_vocab.json".
#include "DuzezorEduzu/TTS/G2P/G2PVocabulary.h"
#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneVocab.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "FuzzScratchFolder.h"
#include "TtsFuzzFiles.h"

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

using namespace DuzezorEduzu;

namespace {

void fuzzKokoroVocab(std::string_view bytes) {
    static const harkener_fuzz::ScratchFolder folder("fuzz-kokoro-vocab");
    const auto path = folder.write("vocab.json", bytes);
    std::optional<KokoroAneVocab> vocab;
    try {
        vocab.emplace(KokoroAneVocab::load(path));
    } catch (const nlohmann::json::exception &error) {
        if (!tts_fuzz::fromJsonParser(error))
            throw;
        return;
    } catch (const KokoroAneError &) {
        return;
    }
    std::string text = "hˈɛloʊ wˈɜːld, ";
    std::size_t taken = 0;
    for (const auto &entry : vocab->map()) {
        if (++taken > 64)
            break;
        text += entry.first;
    }
    try {
        (void)vocab->encode(text);
    } catch (const KokoroAneError &) {
    }
}

void fuzzG2PVocabulary(std::string_view bytes) {
    try {
        const auto vocabulary = G2PVocabulary::parse(bytes);
        if (!vocabulary)
            return;
        volatile std::size_t sink = vocabulary->graphemeToId.size() + vocabulary->idToPhoneme.size();
        (void)sink;
    } catch (const nlohmann::json::exception &error) {
        if (!tts_fuzz::fromJsonParser(error))
            throw;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::string_view bytes = harkener_fuzz::inputText(data + 1, size - 1);
    if (data[0] % 2 == 0)
        fuzzKokoroVocab(bytes);
    else
        fuzzG2PVocabulary(bytes);
    return 0;
}
