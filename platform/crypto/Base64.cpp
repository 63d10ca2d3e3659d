#include "platform/crypto/Base64.h"

#include <openssl/evp.h>

#include <limits>
#include <stdexcept>

namespace platform::crypto {

namespace {

int base64DigitValue(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string base64Encode(const void *data, std::size_t size) {
    std::string text;
    if (size == 0)
        return text;
    // EVP_EncodeBlock takes an int length: large inputs go in slices of whole 3-byte groups.
    constexpr std::size_t kSlice = 3 * (1u << 28);
    text.resize(4 * ((size + 2) / 3));
    const auto *in = static_cast<const unsigned char *>(data);
    auto *out = reinterpret_cast<unsigned char *>(text.data());
    while (size > 0) {
        const std::size_t n = size < kSlice ? size : kSlice;
        const int written = EVP_EncodeBlock(out, in, static_cast<int>(n));
        if (written < 0)
            throw std::runtime_error("base64 encoding failed");
        out += written;
        in += n;
        size -= n;
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> base64DecodeSkippingForeign(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (const char c : text)
        if (c == '=' || base64DigitValue(c) >= 0)
            kept.push_back(c);
    if (kept.size() % 4 != 0)
        return std::nullopt;

    std::size_t padding = 0;
    while (padding < kept.size() && kept[kept.size() - 1 - padding] == '=')
        ++padding;
    if (padding > 2)
        return std::nullopt;
    const std::size_t digits = kept.size() - padding;
    for (std::size_t i = 0; i < digits; ++i)
        if (kept[i] == '=')
            return std::nullopt;

    std::vector<std::uint8_t> bytes;
    bytes.reserve(digits / 4 * 3 + 2);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(base64DigitValue(kept[i]));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFFu));
        }
    }
    return bytes;
}

} // namespace platform::crypto
