#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Assets.h"
#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "platform/sys/ManualClock.h"
#include "tests/DuzezorEduzu/TTS/KokoroAneV3/KokoroAneV3Failure.h"
#include "tests/support/KokoroV3HubFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace Assets = DuzezorEduzu::KokoroAneV3Assets;
using DuzezorEduzu::KokoroAneError;
using DuzezorEduzu::KokoroAneVariant;
using test_support::KokoroV3HubFixture;
using test_support::LocalHub;
using Fault = LocalHub::Fault;
using nlohmann::json;

const std::string v3Repo = KokoroV3HubFixture::repo;

std::string v3ReadText(const fs::path &path) {
    return DuzezorEduzu::readFileContents(path);
}

std::string v3DownloadFailed(const std::string &message) {
    return "KokoroAne download failed: " + message;
}

class KokoroAneV3AssetsTest : public testing::Test {
protected:
    test_support::TempFolder temp{"kokoro-v3-assets"};
    LocalHub hub{temp.path() / "hub"};
    test_support::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    test_support::ScopedEnv token{"HF_TOKEN", nullptr};
    KokoroV3HubFixture assets{hub, std::string(Assets::baseRevision)};
    platform::sys::ManualClock retryClock{true};
    fs::path root = temp.path() / "models";

    ~KokoroAneV3AssetsTest() override { hub.releaseHeld(); }

    Assets::Pins pins() const {
        Assets::Pins pins;
        pins.englishManifestSHA256 = assets.manifestSHA256("en");
        pins.mandarinManifestSHA256 = assets.manifestSHA256("zh");
        pins.englishVocabBytes = static_cast<std::int64_t>(assets.englishVocab.size());
        pins.englishVocabSHA256 = KokoroV3HubFixture::sha256(assets.englishVocab);
        return pins;
    }
    DuzezorEduzu::ModelHub::CallOptions options(std::stop_token stop = {}) {
        DuzezorEduzu::ModelHub::CallOptions options;
        options.stop = stop;
        options.timing.retrySleeper = &retryClock;
        return options;
    }
    fs::path ensure(KokoroAneVariant variant, const std::optional<Assets::Pins> &custom = std::nullopt) {
        return Assets::ensure(variant, root, options(), custom ? *custom : pins());
    }
    fs::path folder(const std::string &code = "en") const {
        return root / std::string(Assets::folderStem) / code;
    }
    static std::string v3File(const std::string &path, const std::string &code = "en") {
        return LocalHub::resolvePath(v3Repo, std::string(Assets::v3Revision),
                                     KokoroV3HubFixture::remotePrefix(code) + "/" + path);
    }
    static std::string baseFile(const std::string &path) {
        return LocalHub::resolvePath(v3Repo, std::string(Assets::baseRevision), path);
    }
    static std::string tree(const std::string &directory = "ANE") {
        return LocalHub::treePath(v3Repo, std::string(Assets::baseRevision), directory);
    }
};

TEST(KokoroAneV3AssetsRules, DefaultPinsAreThePublishedValues) {
    const Assets::Pins pins;
    EXPECT_EQ(pins.englishManifestSHA256, "445815d58ff6b3df588e154bc2ff72dd3cd1126d48d71d8050f683f1720259b6");
    EXPECT_EQ(pins.mandarinManifestSHA256,
              "b27d67089f99d4de1d965d349a619c04d08acf1a16e917223864ae479c0f9702");
    EXPECT_EQ(pins.japaneseManifestSHA256,
              "588ef27b57d604b66f4b45a13f1ec2d03f42dbf2df64bae09574c586bf3a58db");
    EXPECT_EQ(pins.englishVocabBytes, 1416);
    EXPECT_EQ(pins.englishVocabSHA256, "8d65b0188b77eafc60751dac42bbac7ab5f5685074af44db91d1877b42dc1d7c");
    EXPECT_EQ(pins.v3Revision, "6c0750dd02ef9d981fb82f147d784a3f171755ee");
    EXPECT_EQ(pins.baseRevision, "006395f65025af251858b1ab0a7178a6a1e73f9f");
    EXPECT_EQ(pins.manifestSHA256(KokoroAneVariant::japanese), pins.japaneseManifestSHA256);
    EXPECT_EQ(pins.manifestSHA256(KokoroAneVariant::spanish), "");
}

TEST_F(KokoroAneV3AssetsTest, VariantTableAndAddresses) {
    struct Row {
        KokoroAneVariant variant;
        std::string prefix, folder;
    };
    for (const auto &row :
         {Row{KokoroAneVariant::english, "ANE-v3", "en"}, Row{KokoroAneVariant::mandarin, "ANE-v3/zh", "zh"},
          Row{KokoroAneVariant::japanese, "ANE-v3/ja", "ja"}}) {
        EXPECT_EQ(Assets::prefix(row.variant), row.prefix);
        EXPECT_EQ(Assets::cacheDirectory(row.variant, fs::path("/r")),
                  fs::path("/r/kokoro-82m-coreml/ANE-v3/6c0750dd02ef9d981fb82f147d784a3f171755ee") /
                      row.folder);
    }
    {
        test_support::ScopedEnv home{"HOME", temp.path().c_str()};
        EXPECT_EQ(Assets::cacheDirectory(KokoroAneVariant::japanese, std::nullopt),
                  temp.path() / ".cache/duzezoreduzu/Models" / std::string(Assets::folderStem) / "ja");
    }
    EXPECT_EQ(Assets::remoteURL("ANE/vocab.json", "abc"),
              hub.baseURL() + "/VoxtaneInference/kokoro-82m-coreml/resolve/abc/ANE/vocab.json");
    test_support::ScopedEnv broken{"REGISTRY_URL", "not a url"};
    EXPECT_EQ(kokoro_v3_test::failureOf([] { Assets::remoteURL("ANE/vocab.json", "abc"); }),
              v3DownloadFailed("Invalid asset URL"));
}

TEST(KokoroAneV3AssetsRules, PathRule) {
    for (const std::string bad :
         {"", "/abs", "a//b", "a/", "./a", "a/./b", "a/../b", "..", "a\\b", "a?b", "a#b", "a%2e"})
        EXPECT_EQ(kokoro_v3_test::failureOf([&] { Assets::validatePath(bad); }),
                  v3DownloadFailed("Unsafe asset path: " + bad))
            << bad;
    for (const std::string good : {"a", "fast/x.mlpackage/Manifest.json", "a..b/c.", ".hidden/x"})
        EXPECT_NO_THROW(Assets::validatePath(good)) << good;
}

TEST(KokoroAneV3AssetsRules, MatchesByDigestAndSize) {
    const std::string content = "hello";
    const std::span bytes(reinterpret_cast<const std::uint8_t *>(content.data()), content.size());
    const std::string sha = KokoroV3HubFixture::sha256(content);
    EXPECT_TRUE(Assets::matches(bytes, Assets::File{"x", 5, sha}));
    EXPECT_FALSE(Assets::matches(bytes, Assets::File{"x", 4, sha}));
    EXPECT_FALSE(Assets::matches(bytes, Assets::File{"x", 5, std::string(64, '0')}));
    // Upper-case hex is not the same text.
    std::string upper = sha;
    for (auto &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(Assets::matches(bytes, Assets::File{"x", 5, upper}));

    // `git hash-object` of "hello" (no newline).
    const std::string blob = "b6fc4c620b67d95f953a5c1c1230aaab5db5a1b0";
    using Tree = Assets::TreeFile;
    EXPECT_TRUE(Assets::matches(bytes, Tree{"file", "p", 5, blob, std::nullopt}));
    EXPECT_FALSE(Assets::matches(bytes, Tree{"file", "p", std::nullopt, blob, std::nullopt}));
    EXPECT_FALSE(Assets::matches(bytes, Tree{"file", "p", 5, std::nullopt, std::nullopt}));
    EXPECT_TRUE(Assets::matches(bytes, Tree{"file", "p", 5, std::nullopt, Tree::LFS{sha}}));
    // With "lfs" present the git id does not count.
    EXPECT_FALSE(Assets::matches(bytes, Tree{"file", "p", 5, blob, Tree::LFS{std::string(64, '0')}}));
}

TEST(KokoroAneV3AssetsRules, TreeFilesDecodeLenientlyAndEncodeWithoutAbsentFields) {
    const auto files = Assets::TreeFile::decodeList(
        R"([{"type":"file","path":"a","size":3,"oid":"x","lfs":{"oid":"y","size":3},"extra":1},
            {"type":"directory","path":"b"}])");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].lfs->oid, "y");
    EXPECT_FALSE(files[1].size.has_value());
    EXPECT_EQ(json::parse(Assets::TreeFile::encodeList(files)),
              json::parse(R"([{"type":"file","path":"a","size":3,"oid":"x","lfs":{"oid":"y"}},
                              {"type":"directory","path":"b"}])"));
    for (const char *bad :
         {R"([{"path":"a"}])", R"([{"type":"file","path":"a","lfs":{}}])", R"({"type":"file"})"})
        EXPECT_ANY_THROW(Assets::TreeFile::decodeList(bad)) << bad;
}

TEST_F(KokoroAneV3AssetsTest, EnsureCompletesAnEmptyFolderAndThenAsksNothing) {
    const fs::path en = ensure(KokoroAneVariant::english);
    EXPECT_EQ(en, folder("en"));
    for (const char *path :
         {"manifest.json", "base-index-v3.json", "fast/native-source.json",
          "fast/KokoroAlbert_32.mlpackage/Manifest.json",
          "decoder/KokoroDecoderPre_200.mlpackage/Data/com.apple.CoreML/weights/weight.bin",
          "base/KokoroAlbert.mlpackage/Data/com.apple.CoreML/weights/weight.bin",
          "base/KokoroNoise_v2.mlpackage/Manifest.json", "base/KokoroTail_v2.mlmodelc/model.mil",
          "base/KokoroProsody_v2.mlmodelc/weights/weight.bin"})
        EXPECT_TRUE(fs::is_regular_file(en / path)) << path;
    // Outside the selection, or outside the wanted base folders.
    for (const char *path :
         {"README.md", "fast/notes.txt", "base/README.md", "base/KokoroAlbert_old.mlpackage"})
        EXPECT_FALSE(fs::exists(en / path)) << path;
    EXPECT_EQ(v3ReadText(en / "vocab.json"), assets.englishVocab);
    EXPECT_EQ(v3ReadText(en / "voices/af_heart.bin"), KokoroV3HubFixture::voiceFile(1));
    EXPECT_EQ(KokoroV3HubFixture::sha256(v3ReadText(en / "manifest.json")), assets.manifestSHA256("en"));

    // The cached listing holds the 21 wanted files and nothing else.
    const auto index = Assets::TreeFile::decodeList(v3ReadText(en / "base-index-v3.json"));
    EXPECT_EQ(index.size(), 21u);
    for (const auto &entry : index) {
        EXPECT_EQ(entry.type, "file");
        EXPECT_TRUE(entry.path.starts_with("ANE/Kokoro") && !entry.path.starts_with("ANE/KokoroAlbert_old"))
            << entry.path;
    }
    const auto listings = hub.requestsFor(tree());
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_EQ(listings[0].query.at("recursive"), "true");
    EXPECT_EQ(listings[0].query.at("limit"), "1000");

    const auto before = hub.requests().size();
    EXPECT_EQ(ensure(KokoroAneVariant::english), en);
    EXPECT_EQ(hub.requests().size(), before);
}

TEST_F(KokoroAneV3AssetsTest, MandarinUsesItsOwnBaseAndCompiledNoiseModel) {
    const fs::path zh = ensure(KokoroAneVariant::mandarin);
    EXPECT_EQ(zh, folder("zh"));
    EXPECT_TRUE(fs::is_regular_file(zh / "base/KokoroNoise_v2.mlmodelc/coremldata.bin"));
    EXPECT_TRUE(fs::is_regular_file(zh / "base/KokoroNoise_v2.mlmodelc/weights/weight.bin"));
    EXPECT_FALSE(fs::exists(zh / "base/KokoroNoise_v2.mlpackage"));
    EXPECT_EQ(v3ReadText(zh / "vocab.json"), "{\"zh\":1}");
    EXPECT_EQ(v3ReadText(zh / "voices/zf_001.bin"), KokoroV3HubFixture::voiceFile(2));
    EXPECT_EQ(hub.requestsFor(tree("ANE-zh")).size(), 1u);
    EXPECT_EQ(hub.requestsFor(baseFile("ANE-zh/voices/zf_001.bin")).size(), 1u);
    EXPECT_TRUE(hub.requestsFor(baseFile("ANE/vocab.json")).empty());
}

TEST_F(KokoroAneV3AssetsTest, AnInterruptedDownloadIsCompletedByTheNextCall) {
    const std::string weight = "fast/KokoroAlbert_64.mlpackage/Data/com.apple.CoreML/weights/weight.bin";
    // Cut from the first byte on every attempt: a range request is answered with the whole file again.
    hub.script(v3File(weight), {Fault{.cutAfter = 4, .ignoreRange = true}}, true);
    EXPECT_ANY_THROW(ensure(KokoroAneVariant::english));
    EXPECT_TRUE(fs::is_regular_file(folder() / "fast/KokoroAlbert_32.mlpackage/Manifest.json"));
    EXPECT_FALSE(fs::exists(folder() / weight));
    EXPECT_FALSE(fs::exists(folder() / "manifest.json"));

    hub.script(v3File(weight), {});
    ensure(KokoroAneVariant::english);
    EXPECT_EQ(v3ReadText(folder() / weight), v3ReadText(hub.filePath(v3Repo, "ANE-v3/" + weight)));
    EXPECT_TRUE(fs::is_regular_file(folder() / "manifest.json"));
    // Files verified in the first call were not fetched again.
    EXPECT_EQ(hub.requestsFor(v3File("fast/KokoroAlbert_32.mlpackage/Manifest.json")).size(), 1u);
}

// Files stream to disk and are hashed on the way in. A retry after a cut resumes the kept part (which
// the digest then takes from the disk) or, when the hub sends the whole file again, starts the digest
// over; either way the file verifies. No partial data is left behind.
TEST_F(KokoroAneV3AssetsTest, ARetryAfterACutResumesOrStartsOverAndTheFileVerifies) {
    const std::string weight = "fast/KokoroAlbert_64.mlpackage/Data/com.apple.CoreML/weights/weight.bin";
    const std::string content = v3ReadText(hub.filePath(v3Repo, "ANE-v3/" + weight));
    struct Case {
        const char *name;
        bool ignoreRange;
    };
    for (const Case &c : {Case{"resumed", false}, Case{"sent whole again", true}}) {
        fs::remove_all(root);
        const auto before = hub.requestsFor(v3File(weight)).size();
        hub.script(v3File(weight), {Fault{.cutAfter = 5}, Fault{.ignoreRange = c.ignoreRange}});
        ASSERT_NO_THROW(ensure(KokoroAneVariant::english)) << c.name;
        const auto requests = hub.requestsFor(v3File(weight));
        ASSERT_EQ(requests.size(), before + 2) << c.name;
        EXPECT_EQ(requests.back().range, std::optional<std::string>("bytes=5-")) << c.name;
        EXPECT_EQ(v3ReadText(folder() / weight), content) << c.name;
        EXPECT_FALSE(fs::exists(folder() / (weight + ".partial"))) << c.name;
        EXPECT_FALSE(fs::exists(folder() / (weight + ".partial.etag"))) << c.name;
    }
}

TEST_F(KokoroAneV3AssetsTest, FailedTransfersLeaveNoPartialData) {
    const std::string weight = "fast/KokoroAlbert_64.mlpackage/Data/com.apple.CoreML/weights/weight.bin";
    auto leftovers = [&] {
        std::vector<std::string> found;
        for (const auto &entry : fs::recursive_directory_iterator(folder()))
            if (entry.path().string().find(".partial") != std::string::npos)
                found.push_back(entry.path().string());
        return found;
    };
    // Cut on every attempt, then content that does not verify.
    hub.script(v3File(weight), {Fault{.cutAfter = 5, .ignoreRange = true}}, true);
    EXPECT_ANY_THROW(ensure(KokoroAneVariant::english));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    hub.script(v3File(weight), {});
    hub.addFile(v3Repo, "ANE-v3/" + weight, "other content of some length");
    EXPECT_EQ(kokoro_v3_test::failureOf([&] { ensure(KokoroAneVariant::english); }),
              v3DownloadFailed("Checksum mismatch: " + weight));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(folder() / weight));
}

TEST_F(KokoroAneV3AssetsTest, AStopAfterTheFirstFileEndsTheCallWithoutAManifest) {
    const std::string second = "fast/KokoroAlbert_32.mlpackage/Data/com.apple.CoreML/weights/weight.bin";
    hub.script(v3File(second), {Fault{.silent = true}});
    std::stop_source stop;
    std::jthread stopper([&] {
        hub.waitForRequests(v3File(second), 1);
        stop.request_stop();
    });
    EXPECT_THROW(Assets::ensure(KokoroAneVariant::english, root, options(stop.get_token()), pins()),
                 DuzezorEduzu::CancellationError);
    EXPECT_TRUE(fs::is_regular_file(folder() / "fast/KokoroAlbert_32.mlpackage/Manifest.json"));
    EXPECT_FALSE(fs::exists(folder() / second));
    EXPECT_FALSE(fs::exists(folder() / "manifest.json"));
}

TEST_F(KokoroAneV3AssetsTest, AStopBeforeTheFilesAsksNothing) {
    fs::create_directories(folder());
    DuzezorEduzu::writeFileReplacing(folder() / "manifest.json",
                                     v3ReadText(hub.filePath(v3Repo, "ANE-v3/manifest.json")));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(Assets::ensure(KokoroAneVariant::english, root, options(stop.get_token()), pins()),
                 DuzezorEduzu::CancellationError);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(KokoroAneV3AssetsTest, ManifestFaults) {
    struct Case {
        const char *name;
        std::function<void(json &)> edit;
        std::string expected;
    };
    const std::string dependencies = v3DownloadFailed("Unexpected v3 checkpoint dependencies");
    const std::string incomplete = v3DownloadFailed("Incomplete v3 manifest");
    auto addFile = [](const std::string &path) {
        return [path](json &m) { m["files"].push_back({{"path", path}, {"bytes", 1}, {"sha256", "x"}}); };
    };
    auto removeFile = [](const std::string &path) {
        return [path](json &m) {
            auto &files = m["files"];
            for (auto it = files.begin(); it != files.end(); ++it)
                if ((*it)["path"] == path) {
                    files.erase(it);
                    return;
                }
        };
    };
    const std::vector<Case> cases = {
        {"language", [](json &m) { m["language"] = "ja"; }, dependencies},
        {"repository", [](json &m) { m["base"]["repo_id"] = "VoxtaneInference/other"; }, dependencies},
        {"revision", [](json &m) { m["base"]["revision"] = "main"; }, dependencies},
        {"directory", [](json &m) { m["base"]["directory"] = "ANE-zh"; }, dependencies},
        {"model missing", [](json &m) { m["base"]["models"].erase(6); }, dependencies},
        {"model added", [](json &m) { m["base"]["models"].push_back("KokoroExtra"); }, dependencies},
        {"schema", [](json &m) { m["schema_version"] = 2; }, v3DownloadFailed("Unsupported v3 manifest")},
        {"duplicate", [](json &m) { m["files"].push_back(m["files"][0]); }, incomplete},
        {"no native source", removeFile("fast/native-source.json"), incomplete},
        {"no package manifest", removeFile("decoder/KokoroDecoderPre_120.mlpackage/Manifest.json"),
         incomplete},
        {"dot-dot", addFile("fast/../x.bin"), v3DownloadFailed("Unsafe asset path: fast/../x.bin")},
        {"double slash outside the selection", addFile("a//b"), v3DownloadFailed("Unsafe asset path: a//b")},
        {"missing key", [](json &m) { m["base"].erase("models"); }, "other error"},
    };
    for (const auto &c : cases) {
        json manifest = assets.manifests.at("en");
        c.edit(manifest);
        Assets::Pins custom = pins();
        custom.englishManifestSHA256 = assets.writeManifest("en", manifest);
        const std::string failure =
            kokoro_v3_test::failureOf([&] { ensure(KokoroAneVariant::english, custom); });
        EXPECT_TRUE(failure.starts_with(c.expected)) << c.name << ": " << failure;
        EXPECT_FALSE(fs::exists(folder() / "manifest.json")) << c.name;
    }

    // Order and repetition of the model names do not matter.
    json manifest = assets.manifests.at("en");
    manifest["base"]["models"] = {"KokoroTail",   "KokoroVocoder",   "KokoroNoise_v2",   "KokoroProsody",
                                  "KokoroAlbert", "KokoroAlignment", "KokoroPostAlbert", "KokoroTail"};
    Assets::Pins custom = pins();
    custom.englishManifestSHA256 = assets.writeManifest("en", manifest);
    EXPECT_NO_THROW(ensure(KokoroAneVariant::english, custom));
}

TEST_F(KokoroAneV3AssetsTest, ALocalManifestOffByOneByteIsReplacedOnlyByThePinnedOne) {
    const std::string pinned = v3ReadText(hub.filePath(v3Repo, "ANE-v3/manifest.json"));
    fs::create_directories(folder());
    DuzezorEduzu::writeFileReplacing(folder() / "manifest.json", pinned + " ");
    ensure(KokoroAneVariant::english);
    EXPECT_EQ(v3ReadText(folder() / "manifest.json"), pinned);

    DuzezorEduzu::writeFileReplacing(folder() / "manifest.json", pinned + " ");
    hub.addFile(v3Repo, "ANE-v3/manifest.json", pinned + "\n");
    EXPECT_EQ(kokoro_v3_test::failureOf([&] { ensure(KokoroAneVariant::english); }),
              v3DownloadFailed("Invalid pinned v3 manifest checksum"));
    EXPECT_EQ(v3ReadText(folder() / "manifest.json"), pinned + " ");
}

TEST_F(KokoroAneV3AssetsTest, ADownloadThatDoesNotVerifyLeavesTheLocalFileAsItWas) {
    fs::create_directories(folder() / "fast");
    DuzezorEduzu::writeFileReplacing(folder() / "fast/native-source.json", "mine");
    hub.addFile(v3Repo, "ANE-v3/fast/native-source.json", "{\"source\":\"xx\"}");
    EXPECT_EQ(kokoro_v3_test::failureOf([&] { ensure(KokoroAneVariant::english); }),
              v3DownloadFailed("Checksum mismatch: fast/native-source.json"));
    EXPECT_EQ(v3ReadText(folder() / "fast/native-source.json"), "mine");
    EXPECT_FALSE(fs::exists(folder() / "manifest.json"));
}

TEST_F(KokoroAneV3AssetsTest, TheEnglishVocabularyMustMatchItsPin) {
    Assets::Pins custom = pins();
    custom.englishVocabSHA256 = KokoroV3HubFixture::sha256("something else");
    EXPECT_EQ(kokoro_v3_test::failureOf([&] { ensure(KokoroAneVariant::english, custom); }),
              v3DownloadFailed("Invalid English vocab checksum"));
    EXPECT_FALSE(fs::exists(folder() / "vocab.json"));
    custom = pins();
    custom.englishVocabBytes += 1;
    EXPECT_EQ(kokoro_v3_test::failureOf([&] { ensure(KokoroAneVariant::english, custom); }),
              v3DownloadFailed("Invalid English vocab checksum"));
}

TEST_F(KokoroAneV3AssetsTest, OnlyEnglishJapaneseAndMandarinAreServed) {
    for (auto variant : {KokoroAneVariant::spanish, KokoroAneVariant::french}) {
        EXPECT_EQ(
            kokoro_v3_test::failureOf([&] { ensure(variant); }),
            "KokoroAne input processing failed: ANE-v3 currently supports English, Japanese and Mandarin");
        EXPECT_ANY_THROW(Assets::validateVariant(variant));
    }
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(hub.requests().empty());
    for (auto variant : {KokoroAneVariant::english, KokoroAneVariant::japanese, KokoroAneVariant::mandarin})
        EXPECT_NO_THROW(Assets::validateVariant(variant));
}

TEST_F(KokoroAneV3AssetsTest, BaseListingOverSeveralPagesStaysRecursive) {
    hub.setPageSize(4);
    ensure(KokoroAneVariant::english);
    const auto pages = hub.requestsFor(tree());
    EXPECT_GT(pages.size(), 5u);
    for (const auto &page : pages) {
        EXPECT_EQ(page.query.count("recursive") ? page.query.at("recursive") : "", "true");
        EXPECT_EQ(page.query.count("limit") ? page.query.at("limit") : "", "1000");
    }
    EXPECT_EQ(Assets::TreeFile::decodeList(v3ReadText(folder() / "base-index-v3.json")).size(), 21u);
}

TEST_F(KokoroAneV3AssetsTest, BaseListingFaults) {
    const std::string firstPage = DuzezorEduzu::ModelRegistry::apiModels(
        v3Repo, "tree/" + std::string(Assets::baseRevision) + "/ANE?recursive=true&limit=1000");
    auto linkTo = [](const std::string &url) {
        return Fault{.headers = {{"Link", "<" + url + ">; rel=\"next\""}}};
    };
    struct Case {
        const char *name;
        Fault fault;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"other repository", linkTo(hub.baseURL() + "/api/models/VoxtaneInference/other/tree/x/ANE?cursor=1"),
         "Invalid pagination URL"},
        {"similar repository name",
         linkTo(hub.baseURL() + "/api/models/VoxtaneInference/kokoro-82m-coreml-x/tree/x/ANE?cursor=1"),
         "Invalid pagination URL"},
        {"other host", linkTo("http://example.invalid/api/models/" + v3Repo + "/tree/x/ANE?cursor=1"),
         "Invalid pagination URL"},
        {"earlier page", linkTo(firstPage), "Repeated asset listing page"},
        {"server error", Fault{.status = 500}, "Unable to list pinned base packages"},
    };
    for (const auto &c : cases) {
        hub.script(tree(), {c.fault});
        EXPECT_EQ(kokoro_v3_test::failureOf([&] { ensure(KokoroAneVariant::english); }),
                  v3DownloadFailed(c.expected))
            << c.name;
        EXPECT_FALSE(fs::exists(folder() / "base-index-v3.json")) << c.name;
    }
}

TEST_F(KokoroAneV3AssetsTest, CachedBaseListing) {
    ensure(KokoroAneVariant::english);
    const fs::path indexFile = folder() / "base-index-v3.json";
    const json complete = json::parse(v3ReadText(indexFile));
    const std::string tailModel = "ANE/KokoroTail_v2.mlmodelc/model.mil";
    auto without = [&](const std::function<void(json &)> &edit) {
        json index = complete;
        for (auto &entry : index)
            if (entry["path"] == tailModel)
                edit(entry);
        return index.dump();
    };
    json missing = json::array();
    for (const auto &entry : complete)
        if (entry["path"] != tailModel)
            missing.push_back(entry);
    missing.push_back({{"type", "directory"}, {"path", tailModel}});

    // Only complete, checked listings are ever written, so a cache that fails a check was damaged
    // afterwards: it is listed again once, online, and the fresh listing replaces it. Offline it stays.
    struct Case {
        const char *name;
        std::string index;
        bool offline;
        std::string expected; // empty: success
        std::size_t listings;
    };
    const std::string unsafe = "ANE/KokoroTail_v2.mlmodelc/../../x";
    const std::vector<Case> cases = {
        {"undecodable is rebuilt", "[{\"type\":", false, "", 1},
        {"incomplete is listed again", missing.dump(), false, "", 1},
        {"an entry without size is listed again", without([](json &e) { e.erase("size"); }), false, "", 1},
        {"a wrong digest is listed again", without([](json &e) { e["oid"] = std::string(40, '0'); }), false,
         "", 1},
        {"an unsafe cached path is listed again", without([&](json &e) { e["path"] = unsafe; }), false, "",
         1},
        // Refused as every damaged copy of the set is offline: the copy, the reason, the hub out of reach.
        {"offline, incomplete stays", missing.dump(), true, "Pinned base packages are incomplete", 0},
        {"offline, an unsafe cached path stays", without([&](json &e) { e["path"] = unsafe; }), true,
         "Unsafe asset path: " + unsafe, 0},
    };
    for (const auto &c : cases) {
        const auto listingsBefore = hub.requestsFor(tree()).size();
        const std::string before = v3ReadText(folder() / "base/KokoroTail_v2.mlmodelc/model.mil");
        DuzezorEduzu::writeFileReplacing(indexFile, c.index);
        DuzezorEduzu::ModelHub::setOfflineMode(c.offline);
        const std::string failure = kokoro_v3_test::failureOf([&] { ensure(KokoroAneVariant::english); });
        DuzezorEduzu::ModelHub::setOfflineMode(false);
        if (c.offline) {
            EXPECT_NE(failure.find("The cached Kokoro"), std::string::npos) << failure;
            EXPECT_NE(failure.find(c.expected), std::string::npos) << failure;
            EXPECT_NE(failure.find("the hub cannot be reached (offline mode)"), std::string::npos) << failure;
        } else {
            EXPECT_EQ(failure, c.expected.empty() ? "no error" : c.expected) << c.name;
        }
        EXPECT_EQ(hub.requestsFor(tree()).size() - listingsBefore, c.listings) << c.name;
        EXPECT_EQ(v3ReadText(folder() / "base/KokoroTail_v2.mlmodelc/model.mil"), before) << c.name;
        EXPECT_EQ(json::parse(v3ReadText(indexFile)) == complete, c.expected.empty()) << c.name;
    }
    // The operation on its own keeps to a decodable cache, as the folder's own reader.
    DuzezorEduzu::writeFileReplacing(indexFile, missing.dump());
    const auto listingsBefore = hub.requestsFor(tree()).size();
    const auto manifest = Assets::Manifest::decode(v3ReadText(folder() / "manifest.json"));
    EXPECT_EQ(kokoro_v3_test::failureOf([&] { Assets::baseIndex(manifest, folder(), options(), pins()); }),
              v3DownloadFailed("Pinned base packages are incomplete"));
    EXPECT_EQ(hub.requestsFor(tree()).size(), listingsBefore);
}

// A cached entry that the hub's file cannot match, while a fresh listing agrees with it, is a true
// mismatch: the listing is asked once and the call fails naming the file.
TEST_F(KokoroAneV3AssetsTest, AMismatchTheFreshListingConfirmsFailsAfterOneListing) {
    ensure(KokoroAneVariant::english);
    const std::string tailModel = "ANE/KokoroTail_v2.mlmodelc/model.mil";
    const fs::path local = folder() / "base/KokoroTail_v2.mlmodelc/model.mil";
    const std::string before = v3ReadText(local);
    DuzezorEduzu::writeFileReplacing(local, before + "x");
    hub.script(baseFile(tailModel), {Fault{.body = before + "y"}}, true);
    const auto listingsBefore = hub.requestsFor(tree()).size();
    EXPECT_EQ(kokoro_v3_test::failureOf([&] { ensure(KokoroAneVariant::english); }),
              v3DownloadFailed("Checksum mismatch: " + tailModel));
    EXPECT_EQ(hub.requestsFor(tree()).size() - listingsBefore, 1u);
    EXPECT_EQ(v3ReadText(local), before + "x");
    hub.script(baseFile(tailModel), {});
    ensure(KokoroAneVariant::english);
    EXPECT_EQ(v3ReadText(local), before);
}

TEST_F(KokoroAneV3AssetsTest, ALocalFileOfTheRightSizeWithOtherContentIsFetchedAgain) {
    ensure(KokoroAneVariant::english);
    const std::string v3 = "fast/KokoroAlbert_32.mlpackage/Data/com.apple.CoreML/weights/weight.bin";
    const std::string lfs = "ANE/KokoroVocoder.mlpackage/Data/com.apple.CoreML/weights/weight.bin";
    const std::string git = "ANE/KokoroAlignment.mlpackage/Manifest.json";
    struct Damage {
        fs::path local;
        std::string request;
    };
    const std::vector<Damage> damaged = {
        {folder() / v3, v3File(v3)},
        {folder() / "base" / lfs.substr(4), baseFile(lfs)},
        {folder() / "base" / git.substr(4), baseFile(git)},
    };
    std::vector<std::string> originals;
    for (const auto &d : damaged) {
        originals.push_back(v3ReadText(d.local));
        std::string other = originals.back();
        other[0] = static_cast<char>(other[0] ^ 1);
        DuzezorEduzu::writeFileReplacing(d.local, other);
    }
    const auto before = hub.requests().size();
    ensure(KokoroAneVariant::english);
    EXPECT_EQ(hub.requests().size() - before, damaged.size());
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        EXPECT_EQ(v3ReadText(damaged[i].local), originals[i]) << damaged[i].local;
        EXPECT_EQ(hub.requestsFor(damaged[i].request).size(), 2u) << damaged[i].request;
    }
}

} // namespace
