#pragma once
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

// One Kokoro voice: 510 rows of 256 floats, row-major. Row r is the style of an utterance of
// r + 1 phoneme symbols; columns 0-127 are its timbre half, 128-255 its style half.
class KokoroAneVoicePack {
public:
    struct StyleSlice {
        std::vector<float> styleS;
        std::vector<float> styleTimbre;
    };

    // Fails with KokoroAneError::invalidVoicePack unless there are exactly 130560 values.
    explicit KokoroAneVoicePack(std::vector<float> storage);

    // The binary form: 522240 bytes of little-endian floats, no header. Fails with
    // voicePackMissing or invalidVoicePack; read errors pass through.
    static KokoroAneVoicePack load(const std::filesystem::path &location);
    // The JSON form: members "1" to "510", each 256 numbers; other members ignored. Fails with
    // invalidVoicePack; JSON syntax errors (nlohmann::json::parse_error) pass through.
    static KokoroAneVoicePack loadFromJSON(std::string_view json);

    // Exactly the bytes the binary load reads back.
    std::vector<uint8_t> binaryData() const;
    // The row for an utterance of `length` symbols, clamped to rows 0-509.
    StyleSlice slice(int64_t length) const;

    const std::vector<float> &storage() const { return storage_; }

private:
    std::vector<float> storage_;
};

} // namespace DuzezorEduzu
