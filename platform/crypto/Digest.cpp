#include "platform/crypto/Digest.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace platform::crypto {

struct Digest::State {
    EVP_MD_CTX *context = nullptr;
    ~State() { EVP_MD_CTX_free(context); }
};

namespace {

const EVP_MD *messageDigest(Digest::Algorithm algorithm) {
    return algorithm == Digest::Algorithm::sha256 ? EVP_sha256() : EVP_sha1();
}

void begin(EVP_MD_CTX *context, Digest::Algorithm algorithm) {
    if (EVP_DigestInit_ex(context, messageDigest(algorithm), nullptr) != 1)
        throw std::runtime_error("digest initialisation failed");
}

} // namespace

Digest::Digest(Algorithm algorithm) : algorithm_(algorithm), state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    if (!state_->context)
        throw std::bad_alloc();
    begin(state_->context, algorithm_);
}

Digest::~Digest() = default;
Digest::Digest(Digest &&) noexcept = default;
Digest &Digest::operator=(Digest &&) noexcept = default;

void Digest::update(const void *data, std::size_t size) {
    if (size == 0)
        return;
    if (EVP_DigestUpdate(state_->context, data, size) != 1)
        throw std::runtime_error("digest update failed");
}

std::vector<std::uint8_t> Digest::finalize() {
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context, out.data(), &length) != 1)
        throw std::runtime_error("digest finalisation failed");
    out.resize(length);
    begin(state_->context, algorithm_);
    return out;
}

std::string Digest::finalizeHex() {
    return toHex(finalize());
}

std::string Digest::toHex(const std::vector<std::uint8_t> &bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0f]);
    }
    return hex;
}

} // namespace platform::crypto
