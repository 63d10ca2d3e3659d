#include "platform/crypto/Base64.h"

#include <openssl/evp.h>

#include <limits>
#include <stdexcept>

namespace platform::crypto {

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

} // namespace platform::crypto
