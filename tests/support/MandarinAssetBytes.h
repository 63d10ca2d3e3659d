#pragma once
// Writers of the Mandarin front end's binary asset formats, so tests build small dictionaries and
// HMM tables byte by byte.
#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace DuzezorEduzu::MandarinAssetBytes {

using Bytes = std::vector<uint8_t>;

inline void appendUInt16(Bytes &out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
inline void appendUInt32(Bytes &out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}
inline void appendFloat(Bytes &out, float value) {
    appendUInt32(out, std::bit_cast<uint32_t>(value));
}
inline void appendText(Bytes &out, const std::string &text) {
    out.insert(out.end(), text.begin(), text.end());
}
inline void appendReadings(Bytes &out, const std::vector<std::string> &readings) {
    out.push_back(static_cast<uint8_t>(readings.size()));
    for (const std::string &reading : readings) {
        out.push_back(static_cast<uint8_t>(reading.size()));
        appendText(out, reading);
    }
}

// One "pinyin_single.bin" record.
inline void appendSingle(Bytes &out, uint32_t codePoint, const std::vector<std::string> &readings) {
    appendUInt32(out, codePoint);
    appendReadings(out, readings);
}
// One "pinyin_phrases.bin" record.
inline void appendPhrase(Bytes &out, const std::string &key, const std::vector<std::string> &readings) {
    appendUInt16(out, static_cast<uint16_t>(key.size()));
    appendText(out, key);
    appendReadings(out, readings);
}

// One "jieba_hmm_emit.bin" record: the code point, then B, M, E and S.
inline void appendEmission(Bytes &out, uint32_t codePoint, float b, float m, float e, float s) {
    appendUInt32(out, codePoint);
    for (float value : {b, m, e, s})
        appendFloat(out, value);
}
inline Bytes floats(const std::vector<float> &values) {
    Bytes out;
    for (float value : values)
        appendFloat(out, value);
    return out;
}

inline void writeBytes(const std::filesystem::path &file, const Bytes &bytes) {
    std::ofstream stream(file, std::ios::binary);
    stream.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace DuzezorEduzu::MandarinAssetBytes
