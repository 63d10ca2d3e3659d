#include "DuzezorEduzu/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/AssetDownloader.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "platform/sys/SystemLog.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PocketTtsModelFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sys/stat.h>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
namespace PocketDownloader = PocketTtsResourceDownloader;
using platform::sys::SystemLogType;

const std::string pocketRepo = "VoxtaneInference/pocket-tts-coreml";

// A minimal compiled-model folder: enough for the cache's completeness rule.
void pocketDownloadModelStub(const fs::path &folder) {
    test_support::writePocketTtsBytes(folder / "coremldata.bin", "x");
    test_support::writePocketTtsBytes(folder / "model.mil", "program");
}

class PocketTtsResourceDownloaderTest : public testing::Test {
protected:
    test_support::TempFolder folder{"pocketdownload"};
    test_support::LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    fs::path root = folder.path() / "cache";
    fs::path repoDir = root / "Models" / "pocket-tts";
    test_support::LogCapture log{"PocketTtsResourceDownloader"};

    ~PocketTtsResourceDownloaderTest() override { hub.releaseHeld(); }

    // A local pack holding the placement's required names (as stubs) and a bos_before_voice.bin.
    fs::path cachedPack(const std::string &pack, PocketTtsPrecision precision,
                        PocketTtsModelPlacement placement, bool withBos = true) {
        const auto languageRoot = repoDir / "v2.1" / pack;
        for (const auto &name : ModelNames::PocketTTS::requiredModels(precision, placement))
            if (name.ends_with(".mlmodelc"))
                pocketDownloadModelStub(languageRoot / name);
        fs::create_directories(languageRoot / "constants_bin");
        if (withBos)
            test_support::writePocketTtsBytes(languageRoot / "constants_bin" / "bos_before_voice.bin",
                                              std::string(4096, '\0'));
        return languageRoot;
    }

    std::size_t resolveRequests(const std::string &path) const {
        return hub.requestsFor(test_support::LocalHub::resolvePath(pocketRepo, "main", path)).size();
    }
};

TEST_F(PocketTtsResourceDownloaderTest, ACachedPackDropsTheOtherPrecisionsFlowLM) {
    struct FlowlmCase {
        PocketTtsPrecision precision;
        PocketTtsModelPlacement placement;
        const char *removed;
        const char *kept;
    };
    const FlowlmCase cases[] = {
        {PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu, "flowlm_stepv2.mlmodelc",
         "flowlm_step.mlmodelc"},
        {PocketTtsPrecision::int8, PocketTtsModelPlacement::gpu, "flowlm_step.mlmodelc",
         "flowlm_stepv2.mlmodelc"},
        {PocketTtsPrecision::int8, PocketTtsModelPlacement::ane, "flowlm_step.mlmodelc",
         "flowlm_step_ane.mlmodelc"},
    };
    for (const auto &c : cases) {
        const auto languageRoot = cachedPack("english", c.precision, c.placement);
        pocketDownloadModelStub(languageRoot / c.removed);
        log.clear();
        EXPECT_EQ(PocketDownloader::ensureModels(PocketTtsLanguage::english, root, c.precision, c.placement, {}, {}),
                  languageRoot);
        EXPECT_FALSE(fs::exists(languageRoot / c.removed)) << c.removed;
        EXPECT_TRUE(fs::exists(languageRoot / c.kept)) << c.kept;
        EXPECT_TRUE(log.has(std::string("Removed unused PocketTTS variant on disk: ") + c.removed));
        EXPECT_TRUE(log.has(std::string("PocketTTS english (") +
                            (c.precision == PocketTtsPrecision::fp16 ? "fp16" : "int8") +
                            ") models found in cache"));
        fs::remove_all(languageRoot);
    }
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(PocketTtsResourceDownloaderTest, OnlyCached24LayerPacksBackfillTheProjectionFiles) {
    for (const char *pack : {"german", "german_24l"}) {
        hub.addFile(pocketRepo, std::string("v2.1/") + pack + "/constants_bin/speaker_proj_weight.bin",
                    std::string(131072, 'p'));
        cachedPack(pack, PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    }
    hub.addFile(pocketRepo, "encoder_recover_pinv.bin", std::string(131072, 'q'));

    PocketDownloader::ensureModels(PocketTtsLanguage::german, root, PocketTtsPrecision::fp16,
                                   PocketTtsModelPlacement::gpu, {}, {});
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_FALSE(fs::exists(repoDir / "encoder_recover_pinv.bin"));

    const auto german24 = PocketDownloader::ensureModels(
        PocketTtsLanguage::german24L, root, PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu, {}, {});
    EXPECT_EQ(resolveRequests("v2.1/german_24l/constants_bin/speaker_proj_weight.bin"), 1u);
    EXPECT_EQ(resolveRequests("encoder_recover_pinv.bin"), 1u);
    EXPECT_TRUE(fs::exists(german24 / "constants_bin" / "speaker_proj_weight.bin"));
    EXPECT_TRUE(log.has("Backfilled speaker_proj_weight.bin for german_24l (131072 bytes)"));
    EXPECT_TRUE(log.has("Fetching encoder_recover_pinv.bin (voice-clone reprojection)..."));
    EXPECT_TRUE(log.has("Wrote encoder_recover_pinv.bin (131072 bytes)"));
    for (const auto &entry : fs::directory_iterator(repoDir))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

    // Present now: nothing is fetched again.
    PocketDownloader::ensureModels(PocketTtsLanguage::german24L, root, PocketTtsPrecision::fp16,
                                   PocketTtsModelPlacement::gpu, {}, {});
    EXPECT_EQ(hub.requests().size(), 2u);
}

TEST_F(PocketTtsResourceDownloaderTest, FailedBackfillsLeaveTheCachedPackUsable) {
    const auto languageRoot =
        cachedPack("french_24l", PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu, /*withBos=*/false);
    // Nothing published: every single-file fetch answers 404.
    EXPECT_EQ(PocketDownloader::ensureModels(PocketTtsLanguage::french24L, root, PocketTtsPrecision::fp16,
                                             PocketTtsModelPlacement::gpu, {}, {}),
              languageRoot);
    EXPECT_TRUE(
        log.hasAt(SystemLogType::error,
                  "Failed to backfill bos_before_voice.bin for french_24l: Unexpected response (status 404) "
                  "while downloading bos_before_voice.bin (french_24l) (the hub said: Entry not found). Cloned-voice v1 prefill will fail "
                  "until this file is available; shipped snapshot voices are unaffected."));
    EXPECT_TRUE(
        log.hasAt(SystemLogType::debug,
                  "No speaker_proj_weight.bin for french_24l (Unexpected response (status 404) while "
                  "downloading speaker_proj_weight.bin (french_24l) (the hub said: Entry not found)); voice cloning there is unaffected or "
                  "unsupported."));
    EXPECT_EQ(
        log.containing("Failed to fetch encoder_recover_pinv.bin: Unexpected response (status 404)").size(),
        1u);
    EXPECT_FALSE(fs::exists(languageRoot / "constants_bin" / "bos_before_voice.bin"));
    EXPECT_EQ(resolveRequests("v2.1/french_24l/constants_bin/bos_before_voice.bin"), 1u);
    for (const auto &request : hub.requests())
        EXPECT_FALSE(request.authorization) << request.path;
}

// A backfilled file is kept only at a size its reader takes. A body of another size answered with a
// success status (here a large-file pointer) is never stored, and a cached copy of another size is
// fetched again: either would fail the pack load, or leave cloning without its projection, on every
// later call until the user deleted it.
TEST_F(PocketTtsResourceDownloaderTest, BackfillsKeepOnlyFilesTheirReadersTake) {
    struct BackfillCase {
        std::string repoPath;
        fs::path local;
        std::size_t size;
    };
    const auto languageRoot =
        cachedPack("german_24l", PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu, /*withBos=*/false);
    const BackfillCase cases[] = {
        {"v2.1/german_24l/constants_bin/bos_before_voice.bin",
         languageRoot / "constants_bin" / "bos_before_voice.bin", 4096},
        {"v2.1/german_24l/constants_bin/speaker_proj_weight.bin",
         languageRoot / "constants_bin" / "speaker_proj_weight.bin", 131072},
        {"encoder_recover_pinv.bin", repoDir / "encoder_recover_pinv.bin", 131072},
    };
    const std::string pointer = "version https://git-lfs.github.com/spec/v1\noid sha256:00\nsize 131072\n";
    for (const auto &c : cases) {
        hub.addFile(pocketRepo, c.repoPath, std::string(c.size, 'w'));
        hub.script(test_support::LocalHub::resolvePath(pocketRepo, "main", c.repoPath),
                   {{.status = 200, .body = pointer}});
    }
    // The speaker projection reaches the user's own file through a link, cut short there.
    const auto linked = folder.path() / "mine.bin";
    test_support::writePocketTtsBytes(linked, std::string(131068, 'o'));
    fs::create_symlink(linked, cases[1].local);

    const auto ensure = [&] {
        return PocketDownloader::ensureModels(PocketTtsLanguage::german24L, root, PocketTtsPrecision::fp16,
                                              PocketTtsModelPlacement::gpu, {}, {});
    };
    EXPECT_EQ(ensure(), languageRoot);
    EXPECT_FALSE(fs::exists(cases[0].local));
    EXPECT_EQ(fs::file_size(linked), 131068u) << "a refused body replaces nothing";
    EXPECT_FALSE(fs::exists(cases[2].local));
    EXPECT_EQ(log.containing("cannot be used: bos_before_voice.bin holds " + std::to_string(pointer.size()) +
                             " bytes, expected 4096 or up to 3 more")
                  .size(),
              1u);

    // The next call fetches each again, and the files then stay.
    EXPECT_EQ(ensure(), languageRoot);
    for (const auto &c : cases) {
        EXPECT_EQ(resolveRequests(c.repoPath), 2u) << c.repoPath;
        EXPECT_EQ(fs::file_size(c.local), c.size) << c.local;
    }
    EXPECT_TRUE(fs::is_symlink(cases[1].local));
    EXPECT_EQ(fs::file_size(linked), 131072u);
    ensure();
    for (const auto &c : cases)
        EXPECT_EQ(resolveRequests(c.repoPath), 2u) << c.repoPath;
    for (const auto &entry : fs::directory_iterator(languageRoot / "constants_bin"))
        EXPECT_EQ(entry.path().filename().string().find(".received"), std::string::npos) << entry.path();
}

TEST_F(PocketTtsResourceDownloaderTest, AFreshPackDownloadSkipsForeignAssetsAndChecksTheStatefulModel) {
    const auto published = hub.root() / pocketRepo / "v2.1" / "english";
    for (const char *model : {"mimi_decoder.mlmodelc", "cond_prefill.mlmodelc", "cond_prefill_ane.mlmodelc"})
        pocketDownloadModelStub(published / model);
    hub.addFile(pocketRepo, "v2.1/english/constants_bin/alba.safetensors", "voice");
    hub.addFile(pocketRepo, "v2.1/english/constants/old.bin", "old");
    hub.addFile(pocketRepo, "v2.1/english/verify.wav", "wav");

    try {
        PocketDownloader::ensureModels(PocketTtsLanguage::english, root, PocketTtsPrecision::fp16,
                                       PocketTtsModelPlacement::aneState, {}, {});
        ADD_FAILURE() << "no error";
    } catch (const PocketTTSError &error) {
        EXPECT_EQ(error.errorCase(), PocketTTSError::Case::modelNotFound);
        EXPECT_EQ(error.message(),
                  "pocket_state.mlmodelc is required for the `.aneState` placement but is not "
                  "published upstream. Install the Trial 23 multifunction artifact "
                  "(pocket_flowlm_mf_state.mlmodelc) at " +
                      (repoDir / "v2.1" / "english").string() + ".");
    }
    const auto languageRoot = repoDir / "v2.1" / "english";
    EXPECT_TRUE(
        log.has("Downloading PocketTTS english (fp16) language pack from HuggingFace (v2.1/english)..."));
    EXPECT_TRUE(fs::exists(languageRoot / "mimi_decoder.mlmodelc" / "coremldata.bin"));
    EXPECT_TRUE(fs::exists(languageRoot / "constants_bin" / "alba.safetensors"));
    EXPECT_FALSE(fs::exists(languageRoot / "cond_prefill.mlmodelc"));
    EXPECT_FALSE(fs::exists(languageRoot / "constants"));
    EXPECT_FALSE(fs::exists(languageRoot / "verify.wav"));
}

TEST(PocketTtsSkipRule, OnlyTheFirstCompiledModelComponentIsJudged) {
    const auto required =
        ModelNames::PocketTTS::requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    struct SkipCase {
        const char *path;
        bool skipped;
    };
    const SkipCase cases[] = {
        {"v2.1/english/cond_prefill_ane.mlmodelc/model.mil", true},
        {"v2.1/english/cond_prefill.mlmodelc/weights/weight.bin", false},
        {"v2.1/english/cond_prefill.mlmodelc/inner_ane.mlmodelc/x", false},
        {"v2.1/english/flowlm_stepv2.mlmodelc/coremldata.bin", true},
        {"v2.1/english/pack.mlpackage", true},
        {"v2.1/english/pack.mlpackage/Data/weights.bin", true},
        {"v2.1/english/verify.wav", true},
        {"v2.1/english/constants_bin/.DS_Store", true},
        {"v2.1/english/constants/bos_emb.bin", true},
        {"v2.1/english/constants_bin/bos_emb.bin", false},
        {"v2.1/english/constants_bin/alba.safetensors", false},
        {"v2.1/english/README.md", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PocketDownloader::shouldSkipAsset(c.path, required), c.skipped) << c.path;
}

// Whatever stands where a backfilled file belongs is the cache's own: a pipe, a folder or a link that
// leads nowhere is replaced by the fetched file, never written through (a pipe would wait for a reader
// for ever).
TEST_F(PocketTtsResourceDownloaderTest, AnEntryThatIsNoFileAtABackfilledPlaceIsReplaced) {
    const auto elsewhere = folder.path() / "elsewhere";
    fs::create_directories(elsewhere);
    const struct {
        const char *name;
        std::function<void(const fs::path &)> make;
    } entries[] = {
        {"a pipe", [](const fs::path &at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
        {"a folder with a file",
         [](const fs::path &at) {
             fs::create_directories(at);
             test_support::writePocketTtsBytes(at / "inside", "x");
         }},
        {"a dangling link", [&](const fs::path &at) { fs::create_symlink(elsewhere / "gone.bin", at); }},
    };
    const std::string bos = "v2.1/english/constants_bin/bos_before_voice.bin";
    hub.addFile(pocketRepo, bos, std::string(4096, 'b'));
    const auto languageRoot =
        cachedPack("english", PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu, /*withBos=*/false);
    const auto target = languageRoot / "constants_bin" / "bos_before_voice.bin";
    for (const auto &entry : entries) {
        SCOPED_TRACE(entry.name);
        fs::remove_all(target);
        entry.make(target);
        const auto before = resolveRequests(bos);
        EXPECT_EQ(PocketDownloader::ensureModels(PocketTtsLanguage::english, root, PocketTtsPrecision::fp16,
                                                 PocketTtsModelPlacement::gpu, {}, {}),
                  languageRoot);
        EXPECT_EQ(resolveRequests(bos), before + 1);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        EXPECT_EQ(fs::file_size(target), 4096u);
        EXPECT_TRUE(fs::is_empty(elsewhere)) << "a link was followed";
        for (const auto &other : fs::directory_iterator(target.parent_path()))
            EXPECT_FALSE(other.path().filename().string().starts_with(".bos_before_voice")) << other.path();
    }
}

TEST_F(PocketTtsResourceDownloaderTest, VoicesAreFetchedUnderTheirReducedName) {
    const auto languageRoot = cachedPack("english", PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    const auto voiceFile = languageRoot / "constants_bin" / "warmvoice.safetensors";
    hub.addFile(pocketRepo, "v2.1/english/constants_bin/warmvoice.safetensors",
                std::string(100 * 1024 - 1, 'v'));
    // A body that is no voice file, answered with a success status, is refused and never stored: a later
    // call would trust it.
    try {
        PocketDownloader::ensureVoice("warm-voice!", PocketTtsLanguage::english, languageRoot, {});
        ADD_FAILURE() << "no error";
    } catch (const PocketTTSError &error) {
        EXPECT_EQ(error.errorCase(), PocketTTSError::Case::downloadFailed);
        EXPECT_NE(error.message().find("warmvoice voice prompt (english)"), std::string::npos)
            << error.message();
    }
    EXPECT_TRUE(
        log.has("Downloading voice 'warmvoice' for english from HuggingFace (warmvoice.safetensors)..."));
    EXPECT_FALSE(log.has("Downloaded voice 'warmvoice' (99 KB)"));
    EXPECT_FALSE(fs::exists(voiceFile));
    EXPECT_EQ(std::distance(fs::directory_iterator(voiceFile.parent_path()), fs::directory_iterator()), 1);

    // The hub has it right now: fetched, and read back.
    const std::string voice = test_support::pocketTtsVoiceSafetensors(2);
    hub.addFile(pocketRepo, "v2.1/english/constants_bin/warmvoice.safetensors", voice);
    EXPECT_EQ(PocketDownloader::ensureVoice("warm-voice!", PocketTtsLanguage::english, languageRoot, {})
                  .cacheSnapshot->layers.size(),
              2u);
    EXPECT_EQ(fs::file_size(voiceFile), voice.size());

    try {
        PocketDownloader::ensureVoice("-!?", PocketTtsLanguage::english, languageRoot, {});
        ADD_FAILURE() << "no error";
    } catch (const PocketTTSError &error) {
        EXPECT_EQ(error.message(), "Invalid voice name: -!?");
    }
    try {
        PocketDownloader::ensureVoice("absent", PocketTtsLanguage::english, languageRoot, {});
        ADD_FAILURE() << "no error";
    } catch (const AssetDownloader::Error &error) {
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_EQ(error.description(), "absent voice prompt (english)");
    }
    EXPECT_FALSE(fs::exists(languageRoot / "constants_bin" / "absent.safetensors"));
}

// The body is checked beside the voice's file before it is stored: a voice whose file name takes the
// file system's whole limit is fetched, and nothing is left beside it.
TEST_F(PocketTtsResourceDownloaderTest, AVoiceNamedAtTheFileNameLimitIsFetched) {
    const auto languageRoot = cachedPack("english", PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    const std::string name(255 - std::string(".safetensors").size(), 'w');
    hub.addFile(pocketRepo, "v2.1/english/constants_bin/" + name + ".safetensors",
                test_support::pocketTtsVoiceSafetensors());
    EXPECT_EQ(PocketDownloader::ensureVoice(name, PocketTtsLanguage::english, languageRoot, {})
                  .cacheSnapshot->layers.size(),
              1u);
    for (const auto &entry : fs::directory_iterator(languageRoot / "constants_bin"))
        EXPECT_EQ(entry.path().filename().string().find(".received"), std::string::npos) << entry.path();
}

// A published voice is fetched whatever script its name is in: the name goes into the address
// percent-encoded, as any hub file path does.
TEST_F(PocketTtsResourceDownloaderTest, AVoiceNamedOutsideAsciiIsFetched) {
    const auto languageRoot = cachedPack("english", PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    for (const std::string name : {"\u00e9lan", "\u0663", "caf\u00e9_2"}) {
        SCOPED_TRACE(name);
        hub.addFile(pocketRepo, "v2.1/english/constants_bin/" + name + ".safetensors",
                    test_support::pocketTtsVoiceSafetensors());
        EXPECT_EQ(PocketDownloader::ensureVoice(name, PocketTtsLanguage::english, languageRoot, {})
                      .cacheSnapshot->layers.size(),
                  1u);
        EXPECT_TRUE(fs::exists(languageRoot / "constants_bin" / (name + ".safetensors")));
    }
}

// A cached voice that is cut short or damaged is fetched once more by the next call; offline it is kept
// and the error says why nothing was fetched.
TEST_F(PocketTtsResourceDownloaderTest, AnUnusableCachedVoiceIsFetchedOnce) {
    const auto languageRoot = cachedPack("english", PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    const auto voiceFile = languageRoot / "constants_bin" / "alba.safetensors";
    const std::string voice = test_support::pocketTtsVoiceSafetensors();
    hub.addFile(pocketRepo, "v2.1/english/constants_bin/alba.safetensors", voice);
    const std::string damaged[] = {voice.substr(0, voice.size() / 2), "<html>portal</html>", ""};
    for (const auto &bytes : damaged) {
        test_support::writePocketTtsBytes(voiceFile, bytes);
        {
            DuzezorEduzu::ModelHub::setOfflineMode(true);
            EXPECT_ANY_THROW(PocketDownloader::ensureVoice("alba", PocketTtsLanguage::english, languageRoot, {}));
            DuzezorEduzu::ModelHub::setOfflineMode(false);
            EXPECT_EQ(fs::file_size(voiceFile), bytes.size()) << "offline, nothing is deleted";
        }
        const auto before = resolveRequests("v2.1/english/constants_bin/alba.safetensors");
        EXPECT_EQ(PocketDownloader::ensureVoice("alba", PocketTtsLanguage::english, languageRoot, {})
                      .cacheSnapshot->layers.size(),
                  1u);
        EXPECT_EQ(resolveRequests("v2.1/english/constants_bin/alba.safetensors"), before + 1);
        EXPECT_EQ(fs::file_size(voiceFile), voice.size());
    }
}

// A fetched voice is checked where it is then stored, and written once: a body its reader refuses leaves
// nothing beside the voices, a damaged copy it was to replace comes back, and a system temporary folder
// that cannot be written plays no part.
TEST_F(PocketTtsResourceDownloaderTest, AFetchedVoiceIsCheckedWhereItIsStored) {
    const auto languageRoot = cachedPack("english", PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    const auto voices = languageRoot / "constants_bin";
    const auto voiceFile = voices / "alba.safetensors";
    const std::string remote = "v2.1/english/constants_bin/alba.safetensors";
    const std::string voice = test_support::pocketTtsVoiceSafetensors();
    hub.addFile(pocketRepo, remote, voice);
    const auto ensure = [&] { return PocketDownloader::ensureVoice("alba", PocketTtsLanguage::english, languageRoot, {}); };

    struct Case {
        const char *what;
        std::optional<std::string> cached;
    };
    const Case cases[] = {{"no copy", std::nullopt}, {"a damaged copy", voice.substr(0, voice.size() / 2)}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(voiceFile);
        if (c.cached)
            test_support::writePocketTtsBytes(voiceFile, *c.cached);
        hub.script(test_support::LocalHub::resolvePath(pocketRepo, "main", remote), {{.body = "<html>portal</html>"}});
        EXPECT_ANY_THROW(ensure());
        if (c.cached)
            EXPECT_EQ(readFileContents(voiceFile), *c.cached);
        else
            EXPECT_FALSE(fs::exists(voiceFile));
        for (const auto &entry : fs::directory_iterator(voices)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "alba.safetensors" || name == "bos_before_voice.bin" || name.ends_with(".lock"))
                << entry.path();
        }
    }

    fs::remove(voiceFile);
    test_support::ScopedEnv tmpdir{"TMPDIR", (folder.path() / "no-such-folder").string()};
    EXPECT_EQ(ensure().cacheSnapshot->layers.size(), 1u);
    EXPECT_EQ(fs::file_size(voiceFile), voice.size());
}

TEST_F(PocketTtsResourceDownloaderTest, APartialPackEncoderIsClearedAndRetriedOnceThenGivenUp) {
    const std::string encoderPath = "v2.1/german/mimi_encoderv3.mlmodelc";
    hub.addFile(pocketRepo, encoderPath + "/coremldata.bin", "x");
    hub.addFile(pocketRepo, encoderPath + "/model.mil", "program");
    hub.addFile(pocketRepo, encoderPath + "/weights/weight.bin.partial", "half");

    EXPECT_EQ(PocketDownloader::ensurePackMimiEncoder(PocketTtsLanguage::german, root, {}), std::nullopt);
    EXPECT_EQ(resolveRequests(encoderPath + "/coremldata.bin"), 2u);
    EXPECT_TRUE(log.has("Per-language Mimi encoder bundle for german is corrupt after resume; clearing and "
                        "re-downloading once..."));
    EXPECT_TRUE(
        log.has("Per-language Mimi encoder unavailable or incomplete for german; falling back to the shared "
                "encoder + reprojection."));

    // Whole on the hub now: the next call completes it and returns it.
    fs::remove(hub.filePath(pocketRepo, encoderPath + "/weights/weight.bin.partial"));
    fs::remove(repoDir / encoderPath / "weights" / "weight.bin.partial");
    EXPECT_EQ(PocketDownloader::ensurePackMimiEncoder(PocketTtsLanguage::german, root, {}),
              repoDir / encoderPath);
}

TEST_F(PocketTtsResourceDownloaderTest, OnlyACancellationEscapesThePackEncoderFetch) {
    // Unpublished: the listing fails, which is a fallback.
    EXPECT_EQ(PocketDownloader::ensurePackMimiEncoder(PocketTtsLanguage::italian, root, {}), std::nullopt);
    EXPECT_EQ(log.startingWith("Failed to fetch per-language Mimi encoder for italian: ").size(), 1u);

    std::stop_source stop;
    stop.request_stop();
    EXPECT_ANY_THROW(
        PocketDownloader::ensurePackMimiEncoder(PocketTtsLanguage::italian, root, stop.get_token()));
    EXPECT_EQ(log.startingWith("Failed to fetch per-language Mimi encoder for italian: ").size(), 1u);
}

TEST_F(PocketTtsResourceDownloaderTest, TheSharedEncoderIsDownloadedOnceOrReportedMissing) {
    try {
        PocketDownloader::ensureMimiEncoder(root, {});
        ADD_FAILURE() << "no error";
    } catch (const PocketTTSError &) {
        ADD_FAILURE() << "the hub's listing error should pass through";
    } catch (const std::exception &) {
    }
    hub.addFile(pocketRepo, "mimi_encoderv2.mlmodelc/coremldata.bin", "x");
    hub.addFile(pocketRepo, "mimi_encoderv2.mlmodelc/model.mil", "program");
    EXPECT_EQ(PocketDownloader::ensureMimiEncoder(root, {}), repoDir / "mimi_encoderv2.mlmodelc");
    EXPECT_TRUE(log.has("Downloading Mimi encoder for voice cloning..."));
    EXPECT_EQ(PocketDownloader::ensureMimiEncoder(root, {}), repoDir / "mimi_encoderv2.mlmodelc");
    EXPECT_TRUE(log.has("Mimi encoder found in cache"));
}

} // namespace
} // namespace DuzezorEduzu
