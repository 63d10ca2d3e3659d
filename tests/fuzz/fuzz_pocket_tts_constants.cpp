// A PocketTTS language pack's constants_bin folder through the loaders the model store uses. The first
// byte chooses the file the rest of the input becomes:
//   0: a voice file (<name>.safetensors, the stored key-value cache of every layer);
//   1: tokenizer.model, beside embedding files whose sizes the next bytes choose (right or wrong) and an
//      optional bos_before_voice.bin.
// Bad files must fail with LoadError only.
#include "DuzezorEduzu/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"
#include "tests/fuzz/TtsFuzzFiles.h"

#include <cstdint>
#include <string>

namespace Loader = DuzezorEduzu::PocketTtsConstantsLoader;

namespace {

const tts_fuzz::ScratchFolder &pocketFolder() {
    static const tts_fuzz::ScratchFolder folder("fuzz-pocket-tts-constants");
    return folder;
}

// Sizes in bytes: mostly the one the loader wants, sometimes off by a little or empty.
std::size_t pocketSize(uint8_t choice, std::size_t right) {
    switch (choice % 4) {
    case 0:
        return right + 4;
    case 1:
        return right - 1;
    case 2:
        return choice & 0x40 ? 0 : right * 2;
    default:
        return right;
    }
}

void pocketVoice(std::string_view file) {
    const auto &folder = pocketFolder();
    folder.write("constants_bin/voicea.safetensors", file);
    try {
        // The name is reduced to letters, numbers and "_" before the file is looked up.
        const auto voice = Loader::loadVoice("voice a", folder.path());
        if (!voice.cacheSnapshot || voice.cacheSnapshot->layers.empty() || voice.cacheSnapshot->cacheSeqLen < 0)
            __builtin_trap();
    } catch (const Loader::LoadError &) {
    }
}

void pocketPack(uint8_t sizes, std::string_view tokenizerModel) {
    const auto &folder = pocketFolder();
    folder.write("constants_bin/bos_emb.bin", std::string(pocketSize(sizes, 32 * 4), '\x01'));
    folder.write("constants_bin/text_embed_table.bin", std::string(pocketSize(sizes >> 2, 1024 * 4), '\x02'));
    folder.write("constants_bin/tokenizer.model", tokenizerModel);
    if (sizes & 0x80)
        folder.write("constants_bin/bos_before_voice.bin", std::string(pocketSize(sizes >> 4, 1024 * 4), '\x03'));
    else
        folder.remove("constants_bin/bos_before_voice.bin");
    try {
        const auto bundle = Loader::load(folder.path());
        if (bundle.bosEmbedding.size() != 32 || bundle.textEmbedTable.size() % 1024 != 0 ||
            (bundle.bosBeforeVoice && bundle.bosBeforeVoice->size() != 1024))
            __builtin_trap();
        (void)bundle.tokenizer.encode("Hello there");
    } catch (const Loader::LoadError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::string_view rest = tts_fuzz::inputText(data + 2, size - 2);
    if (data[0] % 2 == 0)
        pocketVoice(rest);
    else
        pocketPack(data[1], rest);
    return 0;
}
