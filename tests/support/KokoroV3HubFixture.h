#pragma once
#include "tests/support/LocalHub.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace test_support {

// The Kokoro "ANE-v3" English and Mandarin sets in a LocalHub, in the hub's layout: manifests under
// "ANE-v3/" and "ANE-v3/zh/", base models under "ANE/" and "ANE-zh/" (weight files kept as LFS), the
// English vocabulary and the default voices. Tiny by default; weight files grow with `weightBytes`.
// The digests a client must pin are computed from the files written.
class KokoroV3HubFixture {
public:
    static constexpr const char *repo = "VoxtaneInference/kokoro-82m-coreml";

    KokoroV3HubFixture(LocalHub &hub, std::string baseRevision, std::size_t weightBytes = 16,
                       bool withMandarin = true);

    // Variant code ("en" or "zh") -> manifest as written; edit and pass to writeManifest.
    std::map<std::string, nlohmann::json> manifests;
    std::string englishVocab;

    // Writes the code's manifest to the hub and returns its SHA-256 (lower-case hex).
    std::string writeManifest(const std::string &code, const nlohmann::json &manifest);
    std::string manifestSHA256(const std::string &code) const;
    // "ANE-v3" or "ANE-v3/zh".
    static std::string remotePrefix(const std::string &code);
    static std::string sha256(const std::string &bytes);
    // 510 rows of 256 finite little-endian floats, different for each seed.
    static std::string voiceFile(int seed);

private:
    LocalHub &hub_;
    std::map<std::string, std::string> manifestSHA256_;
};

} // namespace test_support
