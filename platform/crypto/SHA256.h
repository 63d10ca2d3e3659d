#pragma once
#include "platform/crypto/Digest.h"

namespace platform::crypto {

// SHA-256, fed incrementally.
class SHA256 : public Digest {
public:
    SHA256() : Digest(Algorithm::sha256) {}
    static std::string hex(std::string_view data) {
        SHA256 digest;
        digest.update(data);
        return digest.finalizeHex();
    }
};

} // namespace platform::crypto
