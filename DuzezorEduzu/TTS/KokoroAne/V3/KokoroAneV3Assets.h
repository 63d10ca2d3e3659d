#pragma once
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneVariant.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace DuzezorEduzu {

// Makes one language variant of the Kokoro "ANE-v3" model set complete and verified on disk, fetching
// only what is missing or wrong. The V3 files are listed by a manifest whose own digest is pinned; the
// base models come from an older pinned checkpoint, found through the hub's tree listing and checked
// against its git and large-file hashes. No state in memory: everything lives in the variant folder.
// Failures are KokoroAneError (downloadFailed, inputProcessingFailed, invalidVoicePack).
namespace KokoroAneV3Assets {

// One V3 file, relative to the variant's remote prefix and to the local variant folder.
struct File {
    std::string path;
    std::int64_t bytes = 0;
    std::string sha256;
};

// The pinned manifest ("manifest.json"). Every key required, others ignored.
struct Manifest {
    struct Base {
        std::string repoId;
        std::string revision;
        std::string directory;
        std::vector<std::string> models;
    };
    std::int64_t schemaVersion = 0;
    std::string language;
    Base base;
    std::vector<File> files;

    static Manifest decode(std::string_view bytes);
};

// One entry of the hub's tree listing, and of the local "base-index-v3.json".
struct TreeFile {
    struct LFS {
        std::string oid; // SHA-256 of the content
        bool operator==(const LFS &) const = default;
    };
    std::string type;
    std::string path;
    std::optional<std::int64_t> size{};
    std::optional<std::string> oid{}; // git blob SHA-1
    std::optional<LFS> lfs{};

    static TreeFile fromJSON(const nlohmann::json &value);
    // Absent optional fields are left out.
    nlohmann::json toJSON() const;
    static std::vector<TreeFile> decodeList(std::string_view bytes);
    static std::string encodeList(const std::vector<TreeFile> &files);
    bool operator==(const TreeFile &) const = default;
};

// One served variant.
struct VariantInfo {
    KokoroAneVariant variant;
    std::string_view code;   // folder name and manifest language
    std::string_view prefix; // remote folder of the V3 files
    std::string_view manifestSHA256;
    std::string_view baseDirectory; // expected base directory of the manifest
    std::string_view defaultVoice;
};

inline constexpr std::string_view repoId = "VoxtaneInference/kokoro-82m-coreml";
inline constexpr std::string_view v3Revision = "6c0750dd02ef9d981fb82f147d784a3f171755ee";
inline constexpr std::string_view baseRevision = "006395f65025af251858b1ab0a7178a6a1e73f9f";
inline constexpr std::string_view folderStem =
    "kokoro-82m-coreml/ANE-v3/6c0750dd02ef9d981fb82f147d784a3f171755ee/";
inline constexpr std::array<std::string_view, 7> originalBaseModels{
    "KokoroAlbert",   "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody",
    "KokoroNoise_v2", "KokoroVocoder",    "KokoroTail"};
inline constexpr std::array<std::string_view, 5> requiredV3Packages{
    "fast/KokoroAlbert_32", "fast/KokoroAlbert_64", "fast/KokoroSourceGenerator",
    "decoder/KokoroDecoderPre_120", "decoder/KokoroDecoderPre_200"};
inline constexpr std::array<std::string_view, 3> requiredPackageFiles{
    "Manifest.json", "Data/com.apple.CoreML/model.mlmodel", "Data/com.apple.CoreML/weights/weight.bin"};
inline constexpr std::array<std::string_view, 3> requiredCompiledFiles{"coremldata.bin", "model.mil",
                                                                       "weights/weight.bin"};
inline constexpr std::string_view englishVocabPath = "ANE/vocab.json";
inline constexpr std::int64_t englishVocabBytes = 1416;
inline constexpr std::string_view englishVocabSHA256 =
    "8d65b0188b77eafc60751dac42bbac7ab5f5685074af44db91d1877b42dc1d7c";
inline constexpr std::string_view downloadLabelPrefix = "Kokoro ANE-v3 ";
inline constexpr int downloadAttempts = 4;
inline constexpr double downloadBackoff = 1.0;
inline constexpr std::array<VariantInfo, 3> variants{{
    {KokoroAneVariant::english, "en", "ANE-v3",
     "445815d58ff6b3df588e154bc2ff72dd3cd1126d48d71d8050f683f1720259b6", "ANE", "af_heart"},
    {KokoroAneVariant::mandarin, "zh", "ANE-v3/zh",
     "b27d67089f99d4de1d965d349a619c04d08acf1a16e917223864ae479c0f9702", "ANE-zh", "zf_001"},
    {KokoroAneVariant::japanese, "ja", "ANE-v3/ja",
     "588ef27b57d604b66f4b45a13f1ec2d03f42dbf2df64bae09574c586bf3a58db", "ANE", "jf_alpha"},
}};

// The digests and commits the downloads are checked against. Tests substitute their own, since no
// local hub can serve the real pinned content.
struct Pins {
    std::string englishManifestSHA256{variants[0].manifestSHA256};
    std::string mandarinManifestSHA256{variants[1].manifestSHA256};
    std::string japaneseManifestSHA256{variants[2].manifestSHA256};
    std::int64_t englishVocabBytes = KokoroAneV3Assets::englishVocabBytes;
    std::string englishVocabSHA256{KokoroAneV3Assets::englishVocabSHA256};
    std::string v3Revision{KokoroAneV3Assets::v3Revision};
    std::string baseRevision{KokoroAneV3Assets::baseRevision};

    // Empty for a variant that is not served.
    std::string manifestSHA256(KokoroAneVariant variant) const;
};

// Voice files: 510 rows of 256 little-endian 32-bit floats, no header.
inline constexpr std::size_t voiceRows = 510;
inline constexpr std::size_t voiceRowValues = 256;
inline constexpr std::size_t voiceFileBytes = voiceRows * voiceRowValues * 4;

// --- assets ---

// Completes and verifies the variant folder and returns it. `directory` replaces the default root
// (the TTS cache root + "Models"). The stop token is tested before every file; a stop ends the call
// with CancellationError and nothing more is written.
std::filesystem::path ensure(KokoroAneVariant variant, const std::optional<std::filesystem::path> &directory,
                             const ModelHub::CallOptions &options, const Pins &pins = {});
void validateVariant(KokoroAneVariant variant);
std::filesystem::path cacheDirectory(KokoroAneVariant variant,
                                     const std::optional<std::filesystem::path> &directory);
std::string_view prefix(KokoroAneVariant variant);
std::string remoteURL(const std::string &remotePath, const std::string &revision);
// One file, refused (UnusableBody) unless `check` accepts it.
std::vector<std::uint8_t> fetch(const std::string &remotePath, const std::string &revision,
                                const HubFileCheck &check, const ModelHub::CallOptions &options);
void validatePath(const std::string &path);
std::vector<File> selectedFiles(const Manifest &manifest);
std::vector<TreeFile> baseIndex(const Manifest &manifest, const std::filesystem::path &root,
                                const ModelHub::CallOptions &options, const Pins &pins = {});
// Where `ensure` takes its base list from: the cached listing when it decodes (one that fails the checks
// is listed afresh while online, since only checked lists are ever written), or the hub alone.
enum class BaseListing { cachedOrRenewed, fromHub };
struct BaseIndex {
    std::vector<TreeFile> files;
    bool fromCache = false;
};
BaseIndex readBaseIndex(const Manifest &manifest, const std::filesystem::path &root,
                        const ModelHub::CallOptions &options, const Pins &pins, BaseListing listing);
bool matches(std::span<const std::uint8_t> bytes, const File &file);
bool matches(std::span<const std::uint8_t> bytes, const TreeFile &file);
// Streams the remote file into `local` (its folder created), checked by the same rules as the bytes
// arrive: it takes its place only when it matches, else the call returns false and `local` stays as
// it was. Transfer failures propagate as `fetch`'s do.
bool fetchInto(const std::string &remotePath, const std::string &revision, const std::filesystem::path &local,
               const File &file, const ModelHub::CallOptions &options);
bool fetchInto(const std::string &remotePath, const std::string &revision, const std::filesystem::path &local,
               const TreeFile &file, const ModelHub::CallOptions &options);
// The same rules for a local file, read in blocks; false when it cannot be read.
bool localFileMatches(const std::filesystem::path &path, const File &file);
bool localFileMatches(const std::filesystem::path &path, const TreeFile &file);

// Offline, a local copy that fails its check is refused with the shared wording and left as it is
// (CachedCopyError); nothing happens online or when no copy is there. `what` names the file, `reason`
// says what is wrong with it.
void refuseDamagedCopyOffline(const std::vector<std::filesystem::path> &copies, const std::string &what,
                              const std::string &reason);

// --- voices ---

// A valid voice file for the name: the folder's own copy, else "voices/", else a download at the
// base revision stored under "voices/".
std::filesystem::path ensureVoice(const std::string &name, KokoroAneVariant variant,
                                  const std::filesystem::path &root,
                                  const ModelHub::CallOptions &options, const Pins &pins = {});
void validateVoice(const std::string &name, KokoroAneVariant variant);
bool validVoiceData(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> decodeEnglishVoice(std::span<const std::uint8_t> bytes);

// The served variant's row; none for the others.
std::optional<VariantInfo> info(KokoroAneVariant variant);

} // namespace KokoroAneV3Assets

} // namespace DuzezorEduzu
