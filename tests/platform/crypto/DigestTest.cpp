#include "platform/crypto/SHA1.h"
#include "platform/crypto/SHA256.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using platform::crypto::SHA1;
using platform::crypto::SHA256;

TEST(Digest, KnownVectors) {
    EXPECT_EQ(SHA256::hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(SHA256::hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(SHA1::hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(SHA1::hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // git's blob identifier of "hello\n": SHA-1 over "blob 6\0hello\n".
    EXPECT_EQ(SHA1::hex(std::string("blob 6\0hello\n", 13)), "ce013625030ba8dba906f756967f9e9ca394464a");
}

TEST(Digest, IncrementalFeedingMatchesOneShotAndRestartsAfterFinalize) {
    // One million 'a' in uneven pieces: the classic long-message vector.
    SHA256 sha256;
    SHA1 sha1;
    std::string piece(997, 'a');
    std::size_t left = 1000000;
    while (left > 0) {
        std::size_t n = std::min(left, piece.size());
        sha256.update(piece.data(), n);
        sha1.update(piece.data(), n);
        left -= n;
    }
    EXPECT_EQ(sha256.finalizeHex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(sha1.finalizeHex(), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");

    sha256.update("abc");
    EXPECT_EQ(sha256.finalizeHex(), SHA256::hex("abc"));
}

} // namespace
