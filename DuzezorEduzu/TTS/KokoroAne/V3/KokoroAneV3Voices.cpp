// Voice files of the V3 variants: the folder's own copy, a stored download, or a fresh download at the
// base revision (English voices other than the default come as JSON and are converted).
#include "DuzezorEduzu/Shared/Download/CachedFileWrite.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/Shared/Text/JsonFields.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Assets.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

namespace DuzezorEduzu::KokoroAneV3Assets {

namespace fs = std::filesystem;

namespace {

std::span<const std::string_view> v3VoicePrefixes(KokoroAneVariant variant) {
    static constexpr std::string_view english[] = {"af_", "am_", "bf_", "bm_"};
    static constexpr std::string_view mandarin[] = {"zf_", "zm_"};
    static constexpr std::string_view japanese[] = {"jf_", "jm_"};
    switch (variant) {
    case KokoroAneVariant::english:
        return english;
    case KokoroAneVariant::mandarin:
        return mandarin;
    case KokoroAneVariant::japanese:
        return japanese;
    default:
        return {};
    }
}

bool v3ValidVoiceAt(const fs::path &path) {
    std::error_code error;
    if (fs::file_size(path, error) != voiceFileBytes || error)
        return false;
    try {
        const std::string bytes = readFileContents(path);
        return validVoiceData({reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()});
    } catch (const std::exception &) {
        return false; // unreadable: passed over
    }
}

void v3AppendLittleEndian(std::vector<std::uint8_t> &out, float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

} // namespace

void validateVoice(const std::string &name, KokoroAneVariant variant) {
    const auto prefixes = v3VoicePrefixes(variant);
    if (prefixes.empty())
        throw KokoroAneError::invalidVoicePack("Unsupported ANE-v3 language");
    bool prefixed = false;
    for (auto prefix : prefixes)
        prefixed = prefixed || name.starts_with(prefix);
    bool plain = true;
    for (unsigned char c : name)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
    if (!prefixed || !plain)
        throw KokoroAneError::invalidVoicePack("Voice '" + name + "' does not belong to " +
                                               std::string(rawValue(variant)));
}

bool validVoiceData(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != voiceFileBytes)
        return false;
    for (std::size_t at = 0; at < bytes.size(); at += 4) {
        std::uint32_t bits;
        std::memcpy(&bits, bytes.data() + at, 4);
        if (std::endian::native == std::endian::big)
            bits = __builtin_bswap32(bits);
        if ((bits & 0x7f800000u) == 0x7f800000u) // infinity or NaN
            return false;
    }
    return true;
}

std::vector<std::uint8_t> decodeEnglishVoice(std::span<const std::uint8_t> bytes) {
    const auto root = nlohmann::json::parse(bytes.begin(), bytes.end());
    JsonFields::requireObject(root, "English voice");
    // Every value must be a list of numbers, rows or not.
    std::map<std::string, std::vector<float>> rows;
    for (const auto &[key, value] : root.items()) {
        JsonFields::requireArray(value, key.c_str());
        auto &row = rows[key];
        row.reserve(value.size());
        for (const auto &number : value)
            row.push_back(JsonFields::readFloat(number, key.c_str()));
    }
    std::vector<std::uint8_t> out;
    out.reserve(voiceFileBytes);
    for (std::size_t n = 1; n <= voiceRows; ++n) {
        const auto it = rows.find(std::to_string(n));
        bool good = it != rows.end() && it->second.size() == voiceRowValues;
        for (std::size_t i = 0; good && i < voiceRowValues; ++i)
            good = std::isfinite(it->second[i]);
        if (!good)
            throw KokoroAneError::invalidVoicePack("Invalid English voice row " + std::to_string(n));
        for (float value : it->second)
            v3AppendLittleEndian(out, value);
    }
    return out;
}

fs::path ensureVoice(const std::string &name, KokoroAneVariant variant, const fs::path &root,
                     const ModelHub::CallOptions &options, const Pins &pins) {
    validateVoice(name, variant);
    const fs::path topLevel = root / (name + ".bin");
    if (v3ValidVoiceAt(topLevel))
        return topLevel;
    const fs::path stored = root / "voices" / (name + ".bin");
    if (v3ValidVoiceAt(stored))
        return stored;
    refuseDamagedCopyOffline({topLevel, stored}, "voice " + name,
                             "not " + std::to_string(voiceRows) + " rows of " +
                                 std::to_string(voiceRowValues) + " finite floats");

    // Each form's reader is its check: the JSON form decodes to a valid voice, the binary one is one.
    std::vector<std::uint8_t> voice;
    const auto validVoice = [](std::span<const std::uint8_t> bytes) {
        if (!validVoiceData(bytes))
            throw KokoroAneError::invalidVoicePack("Invalid downloaded voice size");
    };
    const auto asBytes = [](std::string_view text) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
    };
    try {
        if (variant == KokoroAneVariant::english && name != "af_heart") {
            const auto check = HubFileCheck::ofBytes(
                [&](std::string_view bytes) { voice = decodeEnglishVoice(asBytes(bytes)); validVoice(voice); });
            fetch("voices/" + name + ".json", pins.baseRevision, check, options);
        } else {
            const std::string folder = variant == KokoroAneVariant::english    ? "ANE"
                                       : variant == KokoroAneVariant::mandarin ? "ANE-zh/voices"
                                                                               : "ANE-ja/voices";
            const auto check = HubFileCheck::ofBytes([&](std::string_view bytes) { validVoice(asBytes(bytes)); });
            voice = fetch(folder + "/" + name + ".bin", pins.baseRevision, check, options);
        }
    } catch (const UnusableBody &refused) {
        // The reader's own error as it raised it (the size, a row of the JSON form); text the JSON reader
        // cannot parse is an invalid voice too.
        try {
            refused.rethrowRefusal();
        } catch (const KokoroAneError &) {
            throw;
        } catch (const std::exception &error) {
            throw KokoroAneError::invalidVoicePack(error.what());
        }
    }
    fs::create_directories(root / "voices");
    writeCachedFile(stored, std::string_view(reinterpret_cast<const char *>(voice.data()), voice.size()));
    return stored;
}

} // namespace DuzezorEduzu::KokoroAneV3Assets
