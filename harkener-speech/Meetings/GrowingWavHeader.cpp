#include "harkener-speech/Meetings/GrowingWavHeader.h"

#include "harkener-speech/Meetings/Pcm16ToFloat.h"

#include <array>
#include <cstring>
#include <optional>

namespace harkener {

namespace {

using Kind = WavSampleEncoding::Kind;

constexpr uint16_t formatPcm = 1;
constexpr uint16_t formatFloat = 3;
constexpr uint16_t formatExtensible = 0xFFFE;

uint16_t le16(const uint8_t *at) {
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

uint32_t le32(const uint8_t *at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

GrowingWavHeader incomplete(std::string why) {
    GrowingWavHeader header;
    header.why = std::move(why);
    return header;
}

GrowingWavHeader refused(std::string why) {
    GrowingWavHeader header;
    header.state = GrowingWavHeader::State::refused;
    header.why = std::move(why);
    return header;
}

std::optional<WavSampleEncoding> encodingOf(uint16_t tag, uint16_t bits) {
    if (tag == formatPcm) {
        switch (bits) {
        case 8:
            return WavSampleEncoding{Kind::unsigned8, 1};
        case 16:
            return WavSampleEncoding{Kind::signed16, 2};
        case 24:
            return WavSampleEncoding{Kind::signed24, 3};
        case 32:
            return WavSampleEncoding{Kind::signed32, 4};
        default:
            return std::nullopt;
        }
    }
    if (tag == formatFloat && bits == 32)
        return WavSampleEncoding{Kind::float32, 4};
    if (tag == formatFloat && bits == 64)
        return WavSampleEncoding{Kind::float64, 8};
    return std::nullopt;
}

} // namespace

void WavSampleEncoding::toFloat(std::span<const uint8_t> bytes, float *samples) const {
    const std::size_t count = bytes.size() / bytesPerSample;
    const uint8_t *at = bytes.data();
    // The scales are the ones the platform's decoder uses, so both readings agree to the bit.
    switch (kind) {
    case Kind::signed16:
        pcm16ToFloat(bytes.first(count * 2), samples);
        return;
    case Kind::unsigned8:
        for (std::size_t i = 0; i < count; ++i)
            samples[i] = static_cast<float>(static_cast<int>(at[i]) - 128) * (1.0f / 128);
        return;
    case Kind::signed24:
        for (std::size_t i = 0; i < count; ++i, at += 3) {
            const auto raised =
                static_cast<int32_t>(le32(std::array<uint8_t, 4>{0, at[0], at[1], at[2]}.data()));
            samples[i] = static_cast<float>(raised) * (1.0f / 2147483648.0f);
        }
        return;
    case Kind::signed32:
        for (std::size_t i = 0; i < count; ++i, at += 4)
            samples[i] = static_cast<float>(static_cast<int32_t>(le32(at))) * (1.0f / 2147483648.0f);
        return;
    case Kind::float32:
        for (std::size_t i = 0; i < count; ++i, at += 4) {
            const uint32_t bits = le32(at);
            std::memcpy(&samples[i], &bits, sizeof(float));
        }
        return;
    case Kind::float64:
        for (std::size_t i = 0; i < count; ++i, at += 8) {
            const uint64_t bits = le32(at) | static_cast<uint64_t>(le32(at + 4)) << 32;
            double value = 0;
            std::memcpy(&value, &bits, sizeof(double));
            samples[i] = static_cast<float>(value);
        }
        return;
    }
}

GrowingWavHeader GrowingWavHeader::read(const platform::audio::ReadAt &read, uint64_t fileSize) {
    std::array<uint8_t, 40> bytes{};
    if (fileSize < 12 || read(0, std::span(bytes).first(12)) < 12)
        return incomplete("the file holds no RIFF header yet");
    if (std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return refused("it is no RIFF/WAVE file");
    std::optional<platform::audio::WavLayout> layout;
    try {
        layout = platform::audio::readWavLayout(read, fileSize);
    } catch (const platform::audio::WavChunkError &e) {
        return incomplete(e.what()); // a chunk before the samples still being written
    }
    if (!layout)
        return incomplete("the file holds no \"data\" chunk yet");
    if (layout->formatBytes < 16)
        return refused("it has no format chunk before its samples");
    const auto got =
        read(layout->formatOffset, std::span(bytes).first(std::min<uint32_t>(layout->formatBytes, 40)));
    if (got < 16)
        return incomplete("the format chunk cannot be read yet");
    uint16_t tag = le16(bytes.data());
    const uint16_t channels = le16(bytes.data() + 2);
    const uint32_t rate = le32(bytes.data() + 4);
    const uint16_t blockAlign = le16(bytes.data() + 12);
    const uint16_t bits = le16(bytes.data() + 14);
    if (tag == formatExtensible) {
        if (got < 40)
            return refused("its extensible format chunk is cut short");
        tag = le16(bytes.data() + 24); // the sub-format's first two bytes hold the plain tag
    }
    if (channels != 1 || rate != 16000)
        return refused("it holds " + std::to_string(channels) + " channel(s) at " + std::to_string(rate) +
                       " Hz");
    const auto encoding = encodingOf(tag, bits);
    if (!encoding || blockAlign != encoding->bytesPerSample)
        return refused("its samples are of format " + std::to_string(tag) + " with " + std::to_string(bits) +
                       " bits in " + std::to_string(blockAlign) + " bytes");
    GrowingWavHeader header;
    header.state = State::ready;
    header.encoding = *encoding;
    header.dataOffset = layout->dataOffset;
    header.samples = layout->frames();
    return header;
}

} // namespace harkener
