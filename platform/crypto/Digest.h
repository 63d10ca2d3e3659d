#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::crypto {

// Incremental message digest over OpenSSL's EVP interface. Shared by SHA256 and SHA1.
class Digest {
public:
    enum class Algorithm { sha256, sha1 };

    explicit Digest(Algorithm algorithm);
    ~Digest();
    Digest(Digest &&) noexcept;
    Digest &operator=(Digest &&) noexcept;
    Digest(const Digest &) = delete;
    Digest &operator=(const Digest &) = delete;

    void update(const void *data, std::size_t size);
    void update(std::string_view text) { update(text.data(), text.size()); }
    // Ends the digest; further updates start a fresh one.
    std::vector<std::uint8_t> finalize();
    std::string finalizeHex();

    static std::string toHex(const std::vector<std::uint8_t> &bytes);

private:
    struct State;
    Algorithm algorithm_;
    std::unique_ptr<State> state_;
};

} // namespace platform::crypto
