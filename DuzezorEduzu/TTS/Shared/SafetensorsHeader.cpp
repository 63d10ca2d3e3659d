#include "DuzezorEduzu/TTS/Shared/SafetensorsHeader.h"

#include "platform/sys/NumberCheck.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace DuzezorEduzu::SafetensorsHeader {

namespace {
using SafetensorsJson = nlohmann::ordered_json;

// A JSON number that is a whole number within 64 bits; nothing for a fraction or anything past 64 bits.
// A fraction cut to a whole number would describe a tensor other than the one the file holds.
std::optional<int64_t> safetensorsInteger(const SafetensorsJson &value) {
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (value.is_number_float()) {
        try {
            return platform::sys::NumberCheck("safetensors header")
                .wholeNumber(value.get<double>(), "a size");
        } catch (const platform::sys::NumberError &) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

Problem safetensorsProblem(Problem::Kind kind, std::string key = {}, int64_t expected = 0,
                           int64_t actual = 0) {
    return Problem{kind, std::move(key), {}, expected, actual, 0};
}
} // namespace

Parsed parse(std::span<const uint8_t> file, const ParseOptions &options) {
    Parsed parsed;
    const auto total = static_cast<int64_t>(file.size());
    if (total < 8) {
        parsed.problem = safetensorsProblem(Problem::Kind::tooSmall, {}, 8, total);
        return parsed;
    }
    uint64_t headerLength = 0;
    for (int i = 7; i >= 0; --i)
        headerLength = (headerLength << 8) | file[i];
    if (headerLength >= (uint64_t{1} << 63)) {
        parsed.problem =
            safetensorsProblem(Problem::Kind::headerTooLong, {}, std::numeric_limits<int64_t>::max(), total);
        parsed.problem->headerLength = headerLength;
        return parsed;
    }
    const auto h = static_cast<int64_t>(headerLength);
    if (total - 8 < h) {
        parsed.problem = safetensorsProblem(Problem::Kind::headerOverflow, {}, total, h);
        parsed.problem->headerLength = headerLength;
        return parsed;
    }
    SafetensorsJson header;
    try {
        header = SafetensorsJson::parse(file.begin() + 8, file.begin() + 8 + h);
    } catch (const SafetensorsJson::exception &error) {
        parsed.problem = safetensorsProblem(Problem::Kind::jsonParseFailed);
        parsed.problem->detail = error.what();
        return parsed;
    }
    if (!header.is_object()) {
        parsed.problem = safetensorsProblem(Problem::Kind::notAnObject);
        return parsed;
    }
    const int64_t dataStart = 8 + h;
    for (const auto &[key, entry] : header.items()) {
        if (key == "__metadata__")
            continue;
        if (!entry.is_object()) {
            if (!options.objectEntriesOnly)
                continue;
            parsed.problem = safetensorsProblem(Problem::Kind::malformedEntry, key);
            return parsed;
        }
        const auto dtype = entry.find("dtype");
        const auto shape = entry.find("shape");
        const auto offsets = entry.find("data_offsets");
        if (dtype == entry.end() || !dtype->is_string() || shape == entry.end() || !shape->is_array() ||
            offsets == entry.end() || !offsets->is_array() || offsets->size() != 2) {
            parsed.problem = safetensorsProblem(Problem::Kind::malformedEntry, key);
            return parsed;
        }
        Tensor tensor;
        tensor.dtype = dtype->get<std::string>();
        for (const auto &dimension : *shape) {
            const auto value = safetensorsInteger(dimension);
            if (!value || (options.nonNegativeShapes && *value < 0)) {
                parsed.problem = safetensorsProblem(Problem::Kind::badShape, key);
                return parsed;
            }
            tensor.shape.push_back(*value);
        }
        const auto begin = safetensorsInteger((*offsets)[0]);
        const auto end = safetensorsInteger((*offsets)[1]);
        if (!begin || !end) {
            parsed.problem = safetensorsProblem(Problem::Kind::badOffsets, key);
            return parsed;
        }
        if (*begin < 0) {
            parsed.problem = safetensorsProblem(Problem::Kind::negativeOffset, key, 0, *begin);
            return parsed;
        }
        if (*end < *begin) {
            parsed.problem = safetensorsProblem(Problem::Kind::negativeSpan, key, *begin, *end);
            return parsed;
        }
        int64_t stop = 0;
        const bool overflows = __builtin_add_overflow(dataStart, *end, &stop);
        if (overflows || stop > total) {
            const int64_t reported = overflows ? std::numeric_limits<int64_t>::max() : stop;
            parsed.problem = safetensorsProblem(Problem::Kind::overflowsFile, key, total, reported);
            return parsed;
        }
        tensor.byteOffset = dataStart + *begin;
        tensor.byteCount = *end - *begin;
        parsed.tensors.emplace_back(key, std::move(tensor));
    }
    return parsed;
}

} // namespace DuzezorEduzu::SafetensorsHeader
