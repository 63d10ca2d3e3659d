#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneVocab.h"

#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneConstants.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "platform/text/UnicodeText.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>

namespace DuzezorEduzu {

namespace {

const icu::Normalizer2 &vocabNfc() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr)
        throw std::runtime_error("ICU NFC normaliser unavailable");
    return *nfc;
}

std::string vocabNfcKey(const icu::UnicodeString &text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString normalized = vocabNfc().normalize(text, status);
    if (U_FAILURE(status))
        return platform::text::UnicodeText::toUtf8(text);
    return platform::text::UnicodeText::toUtf8(normalized);
}

// The id of a whole-number JSON value that fits 32 bits.
bool vocabIdOf(const nlohmann::json &value, int32_t &id) {
    constexpr int64_t lowest = std::numeric_limits<int32_t>::min();
    constexpr int64_t highest = std::numeric_limits<int32_t>::max();
    if (value.is_number_unsigned()) {
        uint64_t v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(highest))
            return false;
        id = static_cast<int32_t>(v);
        return true;
    }
    if (value.is_number_integer()) {
        int64_t v = value.get<int64_t>();
        if (v < lowest || v > highest)
            return false;
        id = static_cast<int32_t>(v);
        return true;
    }
    if (value.is_number_float()) {
        double v = value.get<double>();
        if (!std::isfinite(v) || std::floor(v) != v || v < static_cast<double>(lowest) ||
            v > static_cast<double>(highest))
            return false;
        id = static_cast<int32_t>(v);
        return true;
    }
    return false;
}

} // namespace

KokoroAneVocab::KokoroAneVocab(Map map) {
    map_.reserve(map.size());
    for (auto &[key, id] : map)
        map_[vocabNfcKey(platform::text::UnicodeText::fromUtf8(key))] = id;
}

KokoroAneVocab KokoroAneVocab::load(const std::filesystem::path &location) {
    std::error_code ignored;
    if (!std::filesystem::exists(location, ignored))
        throw KokoroAneError::vocabMissing(location);
    const nlohmann::json root = nlohmann::json::parse(readFileContents(location));
    if (!root.is_object())
        throw KokoroAneError::vocabParseFailed(location, "expected top-level JSON object");
    Map map;
    map.reserve(root.size());
    for (auto it = root.begin(); it != root.end(); ++it) {
        const icu::UnicodeString name = platform::text::UnicodeText::fromUtf8(it.key());
        if (name.isEmpty() || platform::text::UnicodeText::characterBoundaries(name).size() != 2)
            continue;
        int32_t id = 0;
        if (!vocabIdOf(it.value(), id))
            continue;
        map[vocabNfcKey(name)] = id;
    }
    KokoroAneVocab vocab(Map{});
    vocab.map_ = std::move(map);
    return vocab;
}

std::vector<int32_t> KokoroAneVocab::encode(std::string_view phonemes) const {
    const icu::UnicodeString text = platform::text::UnicodeText::fromUtf8(phonemes);
    const int32_t scalars = text.countChar32();
    if (scalars > KokoroAneConstants::maxPhonemeLength)
        throw KokoroAneError::phonemeSequenceTooLong(scalars);
    std::vector<int32_t> ids;
    ids.reserve(static_cast<std::size_t>(scalars) + 2);
    ids.push_back(KokoroAneConstants::bosTokenId);
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        // Below U+00C0 nothing changes under NFC.
        const std::string key = c < 0xC0 ? platform::text::UnicodeText::toUtf8(icu::UnicodeString(c))
                                         : vocabNfcKey(icu::UnicodeString(c));
        auto found = map_.find(key);
        if (found != map_.end())
            ids.push_back(found->second);
    }
    ids.push_back(KokoroAneConstants::eosTokenId);
    return ids;
}

std::size_t KokoroAneVocab::phonemeLength(std::string_view text) {
    return static_cast<std::size_t>(platform::text::UnicodeText::fromUtf8(text).countChar32());
}

} // namespace DuzezorEduzu
