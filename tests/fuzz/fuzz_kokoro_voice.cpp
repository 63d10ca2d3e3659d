// Kokoro voice files. The first byte picks the form:
//   0 the binary pack (510 x 256 little-endian floats) as the model store loads it from a file: the
//     raw input, and when the second byte is odd also a full-size file tiled from the input, whose
//     rows are then sliced and checked as a V3 voice;
//   1 the JSON pack the downloader converts ("1" to "510", 256 numbers each);
//   2 the English V3 voice JSON converted to the binary form;
//   3 a JSON row of zeros with one value replaced by the input's text, so hostile numbers reach
//     the conversion of both JSON readers.
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Assets.h"
#include "FuzzScratchFolder.h"
#include "TtsFuzzFiles.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

using namespace DuzezorEduzu;

namespace {

constexpr std::size_t voiceFuzzFileBytes = 510 * 256 * 4;

void loadVoiceFile(const std::filesystem::path &path) {
    try {
        const KokoroAneVoicePack pack = KokoroAneVoicePack::load(path);
        for (int64_t length : {int64_t{-3}, int64_t{0}, int64_t{1}, int64_t{255}, int64_t{510}, int64_t{9999}})
            (void)pack.slice(length);
        const auto bytes = pack.binaryData();
        (void)KokoroAneV3Assets::validVoiceData(bytes);
    } catch (const KokoroAneError &) {
    }
}

void fuzzBinaryVoice(std::string_view input, bool tiled) {
    static const harkener_fuzz::ScratchFolder folder("fuzz-kokoro-voice");
    loadVoiceFile(folder.write("af_fuzz.bin", input));
    if (!tiled || input.empty())
        return;
    std::string full(voiceFuzzFileBytes, '\0');
    for (std::size_t at = 0; at < full.size(); ++at)
        full[at] = input[at % input.size()];
    loadVoiceFile(folder.write("af_fuzz.bin", full));
}

void fuzzJsonPack(std::string_view json) {
    try {
        const KokoroAneVoicePack pack = KokoroAneVoicePack::loadFromJSON(json);
        (void)pack.slice(17);
    } catch (const nlohmann::json::exception &error) {
        // A number too large for any type is the parser's error too, raised while it reads.
        if (!tts_fuzz::fromJsonParser(error))
            throw;
    } catch (const KokoroAneError &) {
    }
}

void fuzzEnglishVoice(std::string_view json) {
    try {
        const auto bytes = KokoroAneV3Assets::decodeEnglishVoice(
            std::span(reinterpret_cast<const uint8_t *>(json.data()), json.size()));
        if (!KokoroAneV3Assets::validVoiceData(bytes))
            __builtin_trap(); // a decoded voice must pass the check every stored voice gets
    } catch (const nlohmann::json::exception &) {
    } catch (const KokoroAneError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::string_view rest = harkener_fuzz::inputText(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        fuzzBinaryVoice(rest.substr(1), data[1] & 1);
        break;
    case 1:
        fuzzJsonPack(rest);
        break;
    case 2:
        fuzzEnglishVoice(rest);
        break;
    default: {
        if (rest.empty())
            break;
        // Row "1" of zeros with the value at the column replaced. Both readers convert a row's
        // numbers before they look at the next row, and a whole pack is too slow to parse per input.
        const std::size_t column = static_cast<uint8_t>(rest[0]);
        const std::string_view number = rest.substr(1, 32);
        std::string json = "{\"1\":[";
        for (std::size_t c = 0; c < 256; ++c) {
            if (c > 0)
                json += ',';
            if (c == column)
                json += number;
            else
                json += '0';
        }
        json += "]}";
        fuzzJsonPack(json);
        fuzzEnglishVoice(json);
        break;
    }
    }
    return 0;
}
