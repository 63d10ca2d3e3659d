#include "tests/support/KokoroV3HubFixture.h"

#include "platform/crypto/SHA256.h"

#include <bit>
#include <vector>

namespace test_support {

namespace {

const char *const v3Packages[] = {"fast/KokoroAlbert_32", "fast/KokoroAlbert_64",
                                  "fast/KokoroSourceGenerator", "decoder/KokoroDecoderPre_120",
                                  "decoder/KokoroDecoderPre_200"};
const char *const basePackages[] = {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroVocoder"};

// Bytes that differ per file, so a file in the wrong place never verifies.
std::string kokoroV3Filler(const std::string &label, std::size_t size) {
    std::string out(size, '\0');
    std::uint32_t state = 2166136261u;
    for (char c : label)
        state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
    for (auto &byte : out) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return out;
}

} // namespace

std::string KokoroV3HubFixture::sha256(const std::string &bytes) {
    return platform::crypto::SHA256::hex(bytes);
}

std::string KokoroV3HubFixture::remotePrefix(const std::string &code) {
    return code == "en" ? "ANE-v3" : "ANE-v3/" + code;
}

std::string KokoroV3HubFixture::voiceFile(int seed) {
    std::string out;
    out.reserve(510 * 256 * 4);
    for (int i = 0; i < 510 * 256; ++i) {
        const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>((i % 977) - 488) * 1e-3f + seed);
        for (int shift = 0; shift < 32; shift += 8)
            out += static_cast<char>(bits >> shift);
    }
    return out;
}

KokoroV3HubFixture::KokoroV3HubFixture(LocalHub &hub, std::string baseRevision, std::size_t weightBytes,
                                       bool withMandarin)
    : hub_(hub) {
    for (const std::string code : {"en", "zh"}) {
        if (code == "zh" && !withMandarin)
            break;
        const std::string prefix = remotePrefix(code);
        const std::string baseDirectory = code == "zh" ? "ANE-zh" : "ANE";
        nlohmann::json files = nlohmann::json::array();
        auto addV3 = [&](const std::string &path, const std::string &content) {
            hub.addFile(repo, prefix + "/" + path, content);
            files.push_back({{"path", path}, {"bytes", content.size()}, {"sha256", sha256(content)}});
        };
        for (const std::string package : v3Packages) {
            addV3(package + ".mlpackage/Manifest.json", code + " " + package + " manifest");
            addV3(package + ".mlpackage/Data/com.apple.CoreML/weights/weight.bin",
                  kokoroV3Filler(code + package, weightBytes));
        }
        addV3("fast/native-source.json", "{\"source\":\"" + code + "\"}");
        if (code == "zh")
            addV3("vocab.json", "{\"zh\":1}");
        // Outside the selection: neither checked nor fetched.
        files.push_back({{"path", "README.md"}, {"bytes", 5}, {"sha256", sha256("about")}});
        files.push_back({{"path", "fast/notes.txt"}, {"bytes", 5}, {"sha256", sha256("notes")}});

        // Base models: packages and compiled folders, weights in large-file storage.
        auto addBase = [&](const std::string &folder, const char *const *names, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) {
                const std::string at = baseDirectory + "/" + folder + "/";
                hub.addFile(repo, at + names[i], code + " " + folder + " " + names[i]);
            }
        };
        std::vector<std::string> packages(std::begin(basePackages), std::end(basePackages));
        std::vector<std::string> compiled = {"KokoroProsody_v2", "KokoroTail_v2"};
        (code == "zh" ? compiled : packages).push_back("KokoroNoise_v2");
        const char *const packageFiles[] = {"Manifest.json", "Data/com.apple.CoreML/model.mlmodel"};
        const char *const compiledFiles[] = {"coremldata.bin", "model.mil"};
        for (const auto &name : packages) {
            addBase(name + ".mlpackage", packageFiles, 2);
            hub.addFile(repo,
                        baseDirectory + "/" + name + ".mlpackage/Data/com.apple.CoreML/weights/weight.bin",
                        kokoroV3Filler(code + name, weightBytes), true);
        }
        for (const auto &name : compiled) {
            addBase(name + ".mlmodelc", compiledFiles, 2);
            hub.addFile(repo, baseDirectory + "/" + name + ".mlmodelc/weights/weight.bin",
                        kokoroV3Filler(code + name, weightBytes), true);
        }
        // Other folders of the base directory are not part of the set.
        hub.addFile(repo, baseDirectory + "/KokoroAlbert_old.mlpackage/Manifest.json", "old");
        hub.addFile(repo, baseDirectory + "/README.md", "base readme");

        nlohmann::json manifest = {{"schema_version", 1},
                                   {"language", code},
                                   {"base",
                                    {{"repo_id", repo},
                                     {"revision", baseRevision},
                                     {"directory", baseDirectory},
                                     {"models",
                                      {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody",
                                       "KokoroNoise_v2", "KokoroVocoder", "KokoroTail"}}}},
                                   {"files", files},
                                   {"generator", "fixture"}};
        manifests[code] = manifest;
        writeManifest(code, manifest);
    }
    englishVocab = "{\"a\":1,\"b\":2}";
    hub.addFile(repo, "ANE/vocab.json", englishVocab);
    hub.addFile(repo, "ANE/af_heart.bin", voiceFile(1));
    hub.addFile(repo, "ANE-zh/voices/zf_001.bin", voiceFile(2));
}

std::string KokoroV3HubFixture::writeManifest(const std::string &code, const nlohmann::json &manifest) {
    const std::string bytes = manifest.dump(2);
    hub_.addFile(repo, remotePrefix(code) + "/manifest.json", bytes);
    return manifestSHA256_[code] = sha256(bytes);
}

std::string KokoroV3HubFixture::manifestSHA256(const std::string &code) const {
    return manifestSHA256_.at(code);
}

} // namespace test_support
