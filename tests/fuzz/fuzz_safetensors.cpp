// The input is a safetensors file: read by the shared header reader under every option set, by the
// PocketTTS voice loader, and by the Chatterbox file view with every tensor read back in each form.
#include "DuzezorEduzu/TTS/Chatterbox/Assets/ChatterboxSafetensorsFile.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"
#include "DuzezorEduzu/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"
#include "DuzezorEduzu/TTS/Shared/SafetensorsHeader.h"
#include "tests/fuzz/FuzzScratchFolder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace {

using namespace DuzezorEduzu;

// Every tensor the reader accepts lies inside the data area.
void checkParsed(std::span<const uint8_t> file, const SafetensorsHeader::ParseOptions &options) {
    const auto parsed = SafetensorsHeader::parse(file, options);
    for (const auto &[key, tensor] : parsed.tensors) {
        if (tensor.byteOffset < 8 || tensor.byteCount < 0 ||
            tensor.byteOffset + tensor.byteCount > static_cast<int64_t>(file.size())) {
            std::fprintf(stderr, "tensor '%s' lies outside the file\n", key.c_str());
            std::abort();
        }
        if (options.nonNegativeShapes)
            for (int64_t d : tensor.shape)
                if (d < 0) {
                    std::fprintf(stderr, "tensor '%s' kept a negative dimension\n", key.c_str());
                    std::abort();
                }
    }
}

void readChatterbox(const std::string &path) {
    try {
        const ChatterboxAssets::SafetensorsFile file(path);
        volatile std::size_t sink = 0;
        for (const auto &[name, entry] : file.entries()) {
            try {
                sink = sink + file.floatValues(name).size();
            } catch (const ChatterboxError &) {
            }
            try {
                sink = sink + file.int32Values(name).size();
            } catch (const ChatterboxError &) {
            }
            try {
                const auto table = file.table(name);
                if (table.rows * table.cols != static_cast<int64_t>(table.values.size()))
                    std::abort();
            } catch (const ChatterboxError &) {
            }
        }
    } catch (const ChatterboxError &) {
    } catch (const nlohmann::json::exception &) {
        // The header's own JSON error passes through.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    size = std::min<std::size_t>(size, 1 << 16);
    const std::span<const uint8_t> file(data, size);
    checkParsed(file, {});
    checkParsed(file, {.objectEntriesOnly = true, .nonNegativeShapes = true});
    try {
        (void)PocketTtsConstantsLoader::parseSafetensors(file, "fuzz");
    } catch (const PocketTtsConstantsLoader::LoadError &) {
    }

    static const harkener_fuzz::ScratchFolder scratch("fuzz-safetensors");
    const std::filesystem::path path =
        scratch.write("input.safetensors", std::string_view(reinterpret_cast<const char *>(data), size));
    try {
        (void)PocketTtsConstantsLoader::loadVoiceSnapshot(path, "fuzz");
    } catch (const PocketTtsConstantsLoader::LoadError &) {
    }
    readChatterbox(path.string());
    scratch.remove("input.safetensors");
    return 0;
}
