#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmmTables.h"

#include "DuzezorEduzu/Shared/Files/MappedFile.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <utility>

namespace DuzezorEduzu {

namespace {

constexpr std::size_t jiebaEmitRecordSize = 20;

uint32_t jiebaReadUInt32(std::span<const uint8_t> data, std::size_t offset) {
    return static_cast<uint32_t>(data[offset]) | static_cast<uint32_t>(data[offset + 1]) << 8 |
           static_cast<uint32_t>(data[offset + 2]) << 16 | static_cast<uint32_t>(data[offset + 3]) << 24;
}

double jiebaReadFloat(std::span<const uint8_t> data, std::size_t offset) {
    return static_cast<double>(std::bit_cast<float>(jiebaReadUInt32(data, offset)));
}

void jiebaAppendUInt32(std::vector<uint8_t> &out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void jiebaAppendFloat(std::vector<uint8_t> &out, double value) {
    jiebaAppendUInt32(out, std::bit_cast<uint32_t>(static_cast<float>(value)));
}

void jiebaCheckSize(std::span<const uint8_t> data, const char *name, std::size_t expected) {
    if (data.size() != expected)
        throw MandarinJiebaHmmTables::LoadError::wrongSize(name, expected, data.size());
}

std::string jiebaCodePointName(uint32_t codePoint) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(codePoint));
    return std::string("emit codepoint U+") + hex;
}

} // namespace

MandarinJiebaHmmTables::LoadError::LoadError(Case errorCase, std::string name, std::size_t expected,
                                             std::size_t actual, const std::string &message)
    : std::runtime_error(message), case_(errorCase), name_(std::move(name)), expected_(expected),
      actual_(actual) {}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::truncated(std::string name) {
    const std::string message = "Jieba HMM table " + name + " is truncated";
    return LoadError(Case::truncated, std::move(name), 0, 0, message);
}

MandarinJiebaHmmTables::LoadError
MandarinJiebaHmmTables::LoadError::wrongSize(std::string name, std::size_t expected, std::size_t actual) {
    const std::string message = "Jieba HMM table " + name + " has size " + std::to_string(actual) +
                                " bytes, expected " + std::to_string(expected);
    return LoadError(Case::wrongSize, std::move(name), expected, actual, message);
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(std::vector<double> startValues,
                                               std::vector<std::vector<double>> transValues,
                                               std::unordered_map<char32_t, Emission> emitValues)
    : start(std::move(startValues)), trans(std::move(transValues)), emit(std::move(emitValues)) {
    if (start.size() != 4)
        throw std::invalid_argument("Jieba HMM start table needs 4 values, got " +
                                    std::to_string(start.size()));
    if (trans.size() != 4 ||
        std::any_of(trans.begin(), trans.end(), [](const auto &row) { return row.size() != 4; }))
        throw std::invalid_argument("Jieba HMM transition table needs 4 rows of 4 values");
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(std::span<const uint8_t> startData,
                                               std::span<const uint8_t> transData,
                                               std::span<const uint8_t> emitData)
    : start(parseStart(startData)), trans(parseTrans(transData)), emit(parseEmit(emitData)) {}

std::vector<double> MandarinJiebaHmmTables::parseStart(std::span<const uint8_t> data) {
    jiebaCheckSize(data, "start", 16);
    std::vector<double> values;
    for (std::size_t s = 0; s < 4; ++s)
        values.push_back(jiebaReadFloat(data, 4 * s));
    return values;
}

std::vector<std::vector<double>> MandarinJiebaHmmTables::parseTrans(std::span<const uint8_t> data) {
    jiebaCheckSize(data, "trans", 64);
    std::vector<std::vector<double>> rows;
    for (std::size_t from = 0; from < 4; ++from) {
        std::vector<double> &row = rows.emplace_back();
        for (std::size_t to = 0; to < 4; ++to)
            row.push_back(jiebaReadFloat(data, 16 * from + 4 * to));
    }
    return rows;
}

std::unordered_map<char32_t, MandarinJiebaHmmTables::Emission>
MandarinJiebaHmmTables::parseEmit(std::span<const uint8_t> data) {
    if (data.size() % jiebaEmitRecordSize != 0)
        throw LoadError::truncated("emit (size not a multiple of " + std::to_string(jiebaEmitRecordSize) +
                                   ")");
    std::unordered_map<char32_t, Emission> records;
    records.reserve(data.size() / jiebaEmitRecordSize);
    for (std::size_t offset = 0; offset < data.size(); offset += jiebaEmitRecordSize) {
        const uint32_t codePoint = jiebaReadUInt32(data, offset);
        if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            throw LoadError::truncated(jiebaCodePointName(codePoint));
        Emission values;
        for (std::size_t s = 0; s < 4; ++s)
            values[s] = jiebaReadFloat(data, offset + 4 + 4 * s);
        records.insert_or_assign(static_cast<char32_t>(codePoint), values);
    }
    return records;
}

MandarinJiebaHmmTables MandarinJiebaHmmTables::load(const std::filesystem::path &directory) {
    const MappedFile startFile = MappedFile::open(directory / "jieba_hmm_start.bin");
    const MappedFile transFile = MappedFile::open(directory / "jieba_hmm_trans.bin");
    const MappedFile emitFile = MappedFile::open(directory / "jieba_hmm_emit.bin");
    return MandarinJiebaHmmTables(startFile.bytes(), transFile.bytes(), emitFile.bytes());
}

MandarinJiebaHmmTables::Blobs MandarinJiebaHmmTables::encoded() const {
    Blobs blobs;
    for (double value : start)
        jiebaAppendFloat(blobs.start, value);
    for (const std::vector<double> &row : trans)
        for (double value : row)
            jiebaAppendFloat(blobs.trans, value);
    std::vector<char32_t> codePoints;
    codePoints.reserve(emit.size());
    for (const auto &[codePoint, values] : emit)
        codePoints.push_back(codePoint);
    std::sort(codePoints.begin(), codePoints.end());
    blobs.emit.reserve(codePoints.size() * jiebaEmitRecordSize);
    for (char32_t codePoint : codePoints) {
        jiebaAppendUInt32(blobs.emit, static_cast<uint32_t>(codePoint));
        for (double value : emit.at(codePoint))
            jiebaAppendFloat(blobs.emit, value);
    }
    return blobs;
}

} // namespace DuzezorEduzu
