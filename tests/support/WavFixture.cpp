#include "tests/support/WavFixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {

namespace {
void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void putText(std::vector<uint8_t> &out, const char *text) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(text[i]));
}
} // namespace

std::vector<uint8_t> wavBytes16(const std::vector<std::vector<float>> &channels, uint32_t sampleRate) {
    const uint16_t count = static_cast<uint16_t>(channels.size());
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    const uint32_t dataSize = static_cast<uint32_t>(frames * count * 2);
    std::vector<uint8_t> out;
    out.reserve(44 + dataSize);
    putText(out, "RIFF");
    put32(out, 36 + dataSize);
    putText(out, "WAVE");
    putText(out, "fmt ");
    put32(out, 16);
    put16(out, 1);
    put16(out, count);
    put32(out, sampleRate);
    put32(out, sampleRate * count * 2);
    put16(out, static_cast<uint16_t>(count * 2));
    put16(out, 16);
    putText(out, "data");
    put32(out, dataSize);
    for (size_t i = 0; i < frames; ++i)
        for (const auto &channel : channels) {
            const float clamped = std::clamp(channel[i], -1.0f, 1.0f);
            put16(out, static_cast<uint16_t>(static_cast<int16_t>(std::lrint(clamped * 32767.0f))));
        }
    return out;
}

void writeFloatWav(const std::filesystem::path &path, const std::vector<float> &samples) {
    const auto dataSize = static_cast<uint32_t>(samples.size() * 4);
    std::vector<uint8_t> out;
    out.reserve(44 + dataSize);
    putText(out, "RIFF");
    put32(out, 36 + dataSize);
    putText(out, "WAVE");
    putText(out, "fmt ");
    put32(out, 16);
    put16(out, 3); // IEEE float
    put16(out, 1);
    put32(out, 16000);
    put32(out, 64000);
    put16(out, 4);
    put16(out, 32);
    putText(out, "data");
    put32(out, dataSize);
    for (const float sample : samples) {
        uint32_t bits = 0;
        std::memcpy(&bits, &sample, sizeof bits);
        put32(out, bits);
    }
    writeBytes(path, out);
}

void writeBytes(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> readBytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace testsupport
