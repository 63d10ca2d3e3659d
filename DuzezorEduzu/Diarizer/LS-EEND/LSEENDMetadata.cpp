#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDMetadata.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDError.h"
#include "platform/sys/NumberCheck.h"

namespace DuzezorEduzu {

namespace {

struct LSEENDIntegerField {
    const char *key;
    int LSEENDMetadata::*member;
    int minimum; // the smallest value the shapes and divisions can take
};

const std::vector<LSEENDIntegerField> &lseendIntegerFields() {
    static const std::vector<LSEENDIntegerField> fields = {
        {"chunkSize", &LSEENDMetadata::chunkSize, 1},
        {"maxSpeakers", &LSEENDMetadata::maxSpeakers, 1},
        {"sampleRate", &LSEENDMetadata::sampleRate, 1},
        {"maxNspks", &LSEENDMetadata::maxNspks, 1},
        {"hopLength", &LSEENDMetadata::hopLength, 1},
        {"winLength", &LSEENDMetadata::winLength, 1},
        {"nMels", &LSEENDMetadata::nMels, 1},
        {"contextSize", &LSEENDMetadata::contextSize, 0},
        {"subsampling", &LSEENDMetadata::subsampling, 1},
        {"convDelay", &LSEENDMetadata::convDelay, 0},
        {"nUnits", &LSEENDMetadata::nUnits, 1},
        {"nHeads", &LSEENDMetadata::nHeads, 1},
        {"encNLayers", &LSEENDMetadata::encNLayers, 1},
        {"decNLayers", &LSEENDMetadata::decNLayers, 1},
        {"convKernelSize", &LSEENDMetadata::convKernelSize, 1},
    };
    return fields;
}

constexpr const char *lseendFrameDurationKey = "frameDurationSeconds";
// No array of one model input, state or front end may exceed 1 GiB of floats, and every count fits
// the int the queues and shapes keep it in.
constexpr std::size_t lseendLargestArray = std::size_t{1} << 28;
// Keeps the FFT length (the next power of two) within an int.
constexpr int lseendLargestWindow = 1 << 24;

LSEENDError lseendConfigError(const std::string &text) {
    return LSEENDError::initializationFailed("Invalid LS-EEND config: " + text);
}

} // namespace

int LSEENDMetadata::nFFT() const {
    int n = 1;
    while (n < winLength && n <= std::numeric_limits<int>::max() / 2)
        n *= 2;
    return n;
}

std::string LSEENDMetadata::convertFromSnakeCase(std::string_view key) {
    const auto first = key.find_first_not_of('_');
    if (first == std::string_view::npos)
        return std::string(key);
    const auto last = key.find_last_not_of('_');
    const std::string_view core = key.substr(first, last - first + 1);
    if (core.find('_') == std::string_view::npos)
        return std::string(key);
    std::string out(key.substr(0, first));
    bool firstWord = true;
    std::size_t at = 0;
    while (at <= core.size()) {
        const auto end = std::min(core.find('_', at), core.size());
        const std::string_view word = core.substr(at, end - at);
        for (std::size_t i = 0; i < word.size(); ++i) {
            const auto c = static_cast<unsigned char>(word[i]);
            out += static_cast<char>(!firstWord && i == 0 ? std::toupper(c) : std::tolower(c));
        }
        if (!word.empty())
            firstWord = false;
        at = end + 1;
    }
    out += key.substr(last + 1);
    return out;
}

LSEENDMetadata LSEENDMetadata::decode(std::string_view jsonText, KeyDecoding keyDecoding) {
    nlohmann::json parsed = nlohmann::json::parse(jsonText, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        throw lseendConfigError("not a JSON object");
    nlohmann::json object = nlohmann::json::object();
    for (auto &[key, value] : parsed.items())
        object[keyDecoding == KeyDecoding::convertFromSnakeCase ? convertFromSnakeCase(key) : key] = value;

    LSEENDMetadata metadata;
    const auto require = [&object](const char *key) -> const nlohmann::json & {
        const auto found = object.find(key);
        if (found == object.end())
            throw lseendConfigError(std::string("missing key ") + key);
        return *found;
    };
    {
        const auto &value = require(lseendFrameDurationKey);
        if (!value.is_number())
            throw lseendConfigError(std::string(lseendFrameDurationKey) + " is not a number");
        const auto seconds = value.get<double>();
        // Beyond float range is infinity, which validate() refuses.
        metadata.frameDurationSeconds = std::fabs(seconds) > std::numeric_limits<float>::max()
                                            ? std::copysign(std::numeric_limits<float>::infinity(),
                                                            static_cast<float>(seconds > 0 ? 1 : -1))
                                            : static_cast<float>(seconds);
    }
    for (const auto &field : lseendIntegerFields()) {
        const auto &value = require(field.key);
        const bool fits = value.is_number_unsigned()
                              ? value.get<std::uint64_t>() <= std::numeric_limits<int>::max()
                              : value.is_number_integer() &&
                                    value.get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                                    value.get<std::int64_t>() <= std::numeric_limits<int>::max();
        if (!fits)
            throw lseendConfigError(std::string(field.key) + " is not an integer");
        metadata.*field.member = value.get<int>();
    }
    metadata.validate();
    return metadata;
}

std::vector<std::pair<std::string, std::vector<int64_t>>> LSEENDMetadata::inputShapes() const {
    const int64_t head = headDim();
    return {{"features", {1, melFrames(), nMels}},
            {"enc_kv", {encNLayers, 1, nHeads, head, head}},
            {"enc_scale", {encNLayers, 1}},
            {"enc_conv_cache", {encNLayers, 1, convKernelSize, nUnits}},
            {"cnn_window", {1, nUnits, 2 * static_cast<int64_t>(convDelay)}},
            {"dec_kv", {decNLayers, maxNspks, nHeads, head, head}},
            {"dec_scale", {decNLayers, 1}},
            {"valid_mask", {chunkSize}}};
}

std::string LSEENDMetadata::encode() const {
    nlohmann::json object = nlohmann::json::object();
    object[lseendFrameDurationKey] = frameDurationSeconds;
    for (const auto &field : lseendIntegerFields())
        object[field.key] = this->*field.member;
    return object.dump();
}

void LSEENDMetadata::validate() const {
    const platform::sys::NumberCheck check("LSEENDMetadata", [](const std::string &message) {
        throw LSEENDError::initializationFailed(message);
    });
    for (const auto &field : lseendIntegerFields())
        check.atLeast(this->*field.member, field.minimum, field.key);
    check.atMost(nHeads, nUnits, "nHeads");
    // Chunks overlap by their context; a negative context would move the read head past the data.
    if (2 * static_cast<std::int64_t>(contextSize) + 1 < subsampling)
        check.refuse("contextSize", platform::sys::numberText(contextSize),
                     "at least (subsampling - 1) / 2 = " + platform::sys::numberText((subsampling - 1) / 2));
    check.atMost(winLength, lseendLargestWindow, "winLength");
    check.atMost(hopLength, nFFT(), "hopLength");
    check.positive(frameDurationSeconds, lseendFrameDurationKey);
    // Every array the front end, the input and the state allocate, and every count kept in an int.
    const std::int64_t head = headDim();
    check.product({chunkSize, subsampling, hopLength}, "chunkSize x subsampling x hopLength",
                  lseendLargestArray);
    check.product({static_cast<std::int64_t>(chunkSize) + 2 * static_cast<std::int64_t>(contextSize) + 1,
                   subsampling, nMels},
                  "melFrames x nMels", lseendLargestArray);
    check.product({hopLength, static_cast<std::int64_t>(contextSize) +
                                  static_cast<std::int64_t>(convDelay) * subsampling},
                  "hopLength x (contextSize + convDelay x subsampling)", lseendLargestArray);
    check.product({nMels, nFFT()}, "nMels x nFFT", lseendLargestArray);
    check.product({chunkSize, maxSpeakers}, "chunkSize x maxSpeakers", lseendLargestArray);
    check.product({static_cast<std::int64_t>(chunkSize) + convDelay}, "convDelay + chunkSize",
                  lseendLargestArray);
    check.product({encNLayers, nHeads, head, head}, "encNLayers x nHeads x headDim x headDim",
                  lseendLargestArray);
    check.product({encNLayers, convKernelSize, nUnits}, "encNLayers x convKernelSize x nUnits",
                  lseendLargestArray);
    check.product({nUnits, 2, convDelay}, "nUnits x 2 x convDelay", lseendLargestArray);
    check.product({decNLayers, maxNspks, nHeads, head, head},
                  "decNLayers x maxNspks x nHeads x headDim x headDim", lseendLargestArray);
}

} // namespace DuzezorEduzu
