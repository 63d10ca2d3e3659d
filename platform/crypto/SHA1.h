#pragma once
#include "platform/crypto/Digest.h"

namespace platform::crypto {

// SHA-1, fed incrementally (git blob identifiers).
class SHA1 : public Digest {
public:
    SHA1() : Digest(Algorithm::sha1) {}
    static std::string hex(std::string_view data) {
        SHA1 digest;
        digest.update(data);
        return digest.finalizeHex();
    }
};

} // namespace platform::crypto
