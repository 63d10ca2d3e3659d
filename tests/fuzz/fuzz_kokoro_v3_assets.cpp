// The JSON files of a Kokoro V3 variant folder. An even first byte: "manifest.json", decoded and
// then checked by the file selection (schema, unsafe paths, completeness). An odd one: the local
// "base-index-v3.json" listing, put into a folder of this process and read through the base index
// the way a later start reads it. A listing that does not decode is left out, since the index
// would then list the hub afresh.
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Assets.h"
#include "FuzzScratchFolder.h"

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

using namespace DuzezorEduzu;
using namespace DuzezorEduzu::KokoroAneV3Assets;

namespace {

void fuzzManifest(std::string_view bytes) {
    try {
        const Manifest manifest = Manifest::decode(bytes);
        for (const File &file : selectedFiles(manifest))
            (void)matches(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()),
                          file);
    } catch (const nlohmann::json::exception &) {
    } catch (const KokoroAneError &) {
    }
}

void fuzzBaseIndex(std::string_view bytes) {
    static const harkener_fuzz::ScratchFolder folder("fuzz-kokoro-v3-assets");
    try {
        (void)TreeFile::decodeList(bytes);
    } catch (const nlohmann::json::exception &) {
        return;
    }
    folder.write("base-index-v3.json", bytes);
    Manifest manifest;
    manifest.schemaVersion = 1;
    manifest.base.directory = "ANE";
    manifest.base.models = {"KokoroAlbert", "KokoroTail"};
    try {
        const auto kept = baseIndex(manifest, folder.path(), {});
        // The index rewrites the file with what it kept, and a later start reads that back as is.
        if (TreeFile::decodeList(TreeFile::encodeList(kept)).size() != kept.size())
            __builtin_trap();
    } catch (const KokoroAneError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::string_view bytes = harkener_fuzz::inputText(data + 1, size - 1);
    if (data[0] % 2 == 0)
        fuzzManifest(bytes);
    else
        fuzzBaseIndex(bytes);
    return 0;
}
