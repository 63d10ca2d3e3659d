#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.h"

#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneConstants.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "platform/sys/NumberCheck.h"
#include "platform/sys/RegularFile.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

namespace DuzezorEduzu {

namespace {

constexpr std::size_t voicePackRowCount = KokoroAneConstants::voicePackRows;
constexpr std::size_t voicePackColumnCount = KokoroAneConstants::voicePackCols;
constexpr std::size_t voicePackValueCount = voicePackRowCount * voicePackColumnCount;
constexpr std::size_t voicePackHalf = voicePackColumnCount / 2;

std::vector<char> readVoicePackFile(const std::filesystem::path &location) {
    platform::sys::requireRegularFile(location);
    std::ifstream in(location, std::ios::binary);
    if (!in)
        throw std::filesystem::filesystem_error(
            "cannot read file", location, std::error_code(errno ? errno : EIO, std::generic_category()));
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::filesystem::filesystem_error("cannot read file", location,
                                                std::error_code(EIO, std::generic_category()));
    return bytes;
}

} // namespace

KokoroAneVoicePack::KokoroAneVoicePack(std::vector<float> storage) : storage_(std::move(storage)) {
    if (storage_.size() != voicePackValueCount)
        throw KokoroAneError::invalidVoicePack("expected " + std::to_string(voicePackValueCount) +
                                               " fp32 elements, got " + std::to_string(storage_.size()));
    // A style value that is no number (NaN bits in a file, 1e300 in JSON), or one past the largest half
    // the stages take it as, turns every utterance that reads its row into NaN, which the chain would
    // blame on a model or on the style it was handed.
    const platform::sys::NumberCheck check(
        "voice pack", [](const std::string &message) { throw KokoroAneError::invalidVoicePack(message); });
    for (std::size_t i = 0; i < storage_.size(); ++i) {
        if (std::fabs(storage_[i]) <= 65504.0f)
            continue;
        const std::string place = "row " + std::to_string(i / voicePackColumnCount + 1) + " value " +
                                  std::to_string(i % voicePackColumnCount + 1);
        check.finite(storage_[i], place);
        check.inRange(storage_[i], -65504.0f, 65504.0f, place);
    }
}

KokoroAneVoicePack KokoroAneVoicePack::load(const std::filesystem::path &location) {
    std::error_code ignored;
    if (!std::filesystem::exists(location, ignored))
        throw KokoroAneError::voicePackMissing(location);
    const std::vector<char> bytes = readVoicePackFile(location);
    if (bytes.size() % sizeof(float) != 0)
        throw KokoroAneError::invalidVoicePack("file size " + std::to_string(bytes.size()) +
                                               " is not a multiple of sizeof(Float)=4");
    std::vector<float> values(bytes.size() / sizeof(float));
    if (!values.empty())
        std::memcpy(values.data(), bytes.data(), bytes.size());
    if constexpr (std::endian::native == std::endian::big) {
        for (float &value : values) {
            const auto bits = std::bit_cast<uint32_t>(value);
            value = std::bit_cast<float>((bits >> 24) | ((bits >> 8) & 0xFF00u) | ((bits << 8) & 0xFF0000u) |
                                         (bits << 24));
        }
    }
    return KokoroAneVoicePack(std::move(values));
}

KokoroAneVoicePack KokoroAneVoicePack::loadFromJSON(std::string_view json) {
    const nlohmann::json root = nlohmann::json::parse(json);
    if (!root.is_object())
        throw KokoroAneError::invalidVoicePack("JSON voice pack is not an object");
    std::vector<float> values;
    values.reserve(voicePackValueCount);
    for (std::size_t k = 1; k <= voicePackRowCount; ++k) {
        auto member = root.find(std::to_string(k));
        const bool wellFormed = member != root.end() && member->is_array() &&
                                member->size() == voicePackColumnCount &&
                                std::all_of(member->begin(), member->end(),
                                            [](const nlohmann::json &v) { return v.is_number(); });
        if (!wellFormed)
            throw KokoroAneError::invalidVoicePack("JSON voice pack row " + std::to_string(k) +
                                                   " missing or not " + std::to_string(voicePackColumnCount) +
                                                   " numbers");
        for (const nlohmann::json &v : *member)
            values.push_back(static_cast<float>(v.get<double>()));
    }
    return KokoroAneVoicePack(std::move(values));
}

std::vector<uint8_t> KokoroAneVoicePack::binaryData() const {
    std::vector<uint8_t> bytes(storage_.size() * sizeof(float));
    for (std::size_t i = 0; i < storage_.size(); ++i) {
        const uint32_t bits = std::bit_cast<uint32_t>(storage_[i]);
        bytes[4 * i] = static_cast<uint8_t>(bits);
        bytes[4 * i + 1] = static_cast<uint8_t>(bits >> 8);
        bytes[4 * i + 2] = static_cast<uint8_t>(bits >> 16);
        bytes[4 * i + 3] = static_cast<uint8_t>(bits >> 24);
    }
    return bytes;
}

KokoroAneVoicePack::StyleSlice KokoroAneVoicePack::slice(int64_t length) const {
    const int64_t lastRow = static_cast<int64_t>(voicePackRowCount) - 1;
    const int64_t row = length < 1 ? 0 : std::min(length - 1, lastRow);
    const auto rowStart = storage_.begin() + static_cast<std::ptrdiff_t>(row) * voicePackColumnCount;
    StyleSlice slice;
    slice.styleTimbre.assign(rowStart, rowStart + voicePackHalf);
    slice.styleS.assign(rowStart + voicePackHalf, rowStart + voicePackColumnCount);
    return slice;
}

} // namespace DuzezorEduzu
