#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.h"

#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneModelCacheMigrationCoordinator.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.h"
#include "KokoroAneTestHub.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/KokoroV3HubFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PackageBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
namespace KokoroDownloader = KokoroAneResourceDownloader;
using test_support::KokoroHubFixture;
using test_support::KokoroV3HubFixture;

class KokoroAneResourceDownloaderTest : public testing::Test {
protected:
    kokoro_test::KokoroTestHub env;
    test_support::LogCapture log{"KokoroAneResourceDownloader"};
    fs::path repoDir = env.folder.path() / "repo";

    void addHubFile(const std::string &path, const std::string &bytes) {
        env.hub.addFile(KokoroHubFixture::repo, path, bytes);
    }
};

TEST_F(KokoroAneResourceDownloaderTest,
       VoicePacksAreFetchedFromTheVariantsPlaceAndStoredUnderTheCleanedName) {
    addHubFile("ANE/afheart.bin", KokoroV3HubFixture::voiceFile(9));
    struct Case {
        KokoroAneVariant variant;
        const char *name;
        const char *local;
        const char *remote;
    };
    const Case cases[] = {
        {KokoroAneVariant::english, "af_heart", "af_heart.bin", "ANE/af_heart.bin"},
        {KokoroAneVariant::mandarin, "zf_001", "voices/zf_001.bin", "ANE-zh/voices/zf_001.bin"},
        {KokoroAneVariant::japanese, "jf_alpha", "voices/jf_alpha.bin", "ANE-ja/voices/jf_alpha.bin"},
        // Only letters, numbers and "_" survive, so the name cannot leave its folder.
        {KokoroAneVariant::english, "../af heart!", "afheart.bin", "ANE/afheart.bin"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = KokoroDownloader::ensureVoicePack(c.name, repoDir, c.variant, {});
        EXPECT_EQ(file, repoDir / c.local);
        EXPECT_EQ(fs::file_size(file), 522240u);
        EXPECT_EQ(readFileContents(file), readFileContents(env.fixture.remote(c.remote)));
        EXPECT_EQ(env.resolveRequests(c.remote), 1u);
    }
}

TEST_F(KokoroAneResourceDownloaderTest, ANameWithNothingLeftFailsBeforeDiskOrNetwork) {
    const auto error = kokoro_test::kokoroErrorOf(
        [&] { KokoroDownloader::ensureVoicePack("../", repoDir, KokoroAneVariant::english, {}); });
    EXPECT_EQ(error.errorCase(), KokoroAneError::Case::downloadFailed);
    EXPECT_EQ(error.text(), "Invalid voice name: ../");
    EXPECT_EQ(env.requestCount(), 0u);
    EXPECT_FALSE(fs::exists(repoDir));
}

// A voice pack is exactly 522240 bytes: a cached one cut short is fetched once more, and offline it is
// kept with an error that says why.
TEST_F(KokoroAneResourceDownloaderTest, ACutCachedVoicePackIsFetchedOnce) {
    fs::create_directories(repoDir);
    writeFileReplacing(repoDir / "af_heart.bin", "abc");
    {
        ModelHub::setOfflineMode(true);
        const std::string error = [&]() -> std::string {
            try {
                KokoroDownloader::ensureVoicePack("af_heart", repoDir, KokoroAneVariant::english, {});
            } catch (const std::exception &e) {
                return e.what();
            }
            return "";
        }();
        ModelHub::setOfflineMode(false);
        EXPECT_NE(error.find("the hub cannot be reached (offline mode)"), std::string::npos) << error;
        EXPECT_EQ(readFileContents(repoDir / "af_heart.bin"), "abc");
        EXPECT_EQ(env.requestCount(), 0u);
    }
    EXPECT_EQ(KokoroDownloader::ensureVoicePack("af_heart", repoDir, KokoroAneVariant::english, {}),
              repoDir / "af_heart.bin");
    EXPECT_EQ(readFileContents(repoDir / "af_heart.bin"),
              readFileContents(env.fixture.remote("ANE/af_heart.bin")));
    EXPECT_EQ(env.resolveRequests("ANE/af_heart.bin"), 1u);
    // Whole now: used as it is.
    KokoroDownloader::ensureVoicePack("af_heart", repoDir, KokoroAneVariant::english, {});
    EXPECT_EQ(env.resolveRequests("ANE/af_heart.bin"), 1u);
}

// A busy hub (429, 5xx) is waited out; one that stays busy is reported as such, and only a voice the
// hub does not have (404) reads "not available".
TEST_F(KokoroAneResourceDownloaderTest, ABusyHubIsWaitedOutAndOnlyAMissingVoiceIsNotAvailable) {
    const auto binaryPath = [](const std::string &remote) {
        return test_support::LocalHub::resolvePath(KokoroHubFixture::repo, "main", remote);
    };
    using Fault = test_support::LocalHub::Fault;
    // The wait the hub asks for is honoured when it is longer than the back-off.
    env.hub.script(binaryPath("ANE/af_heart.bin"), {Fault{.status = 503, .retryAfter = "1"}});
    EXPECT_EQ(KokoroDownloader::ensureVoicePack("af_heart", repoDir, KokoroAneVariant::english, {}),
              repoDir / "af_heart.bin");
    EXPECT_EQ(env.resolveRequests("ANE/af_heart.bin"), 2u);
    EXPECT_EQ(fs::file_size(repoDir / "af_heart.bin"), 522240u);
    const auto waits = log.containing("Retrying in");
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_NE(waits[0].find("voice pack 'af_heart'"), std::string::npos) << waits[0];
    EXPECT_NE(waits[0].find("Retrying in 1.0s (server Retry-After)."), std::string::npos) << waits[0];

    struct Case {
        KokoroAneVariant variant;
        const char *name;
        const char *remote;
        int status;
        KokoroAneError::Case expected;
    };
    addHubFile("ANE-zh/voices/zf_001.bin", KokoroV3HubFixture::voiceFile(3));
    const Case cases[] = {
        {KokoroAneVariant::english, "af_bella", "ANE/af_bella.bin", 429,
         KokoroAneError::Case::downloadFailed},
        {KokoroAneVariant::mandarin, "zf_001", "ANE-zh/voices/zf_001.bin", 503,
         KokoroAneError::Case::downloadFailed},
        {KokoroAneVariant::mandarin, "zf_none", "ANE-zh/voices/zf_none.bin", 404,
         KokoroAneError::Case::voiceNotFound},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        env.hub.script(binaryPath(c.remote), {Fault{.status = c.status, .retryAfter = "0"}}, true);
        const auto error = kokoro_test::kokoroErrorOf(
            [&] { KokoroDownloader::ensureVoicePack(c.name, repoDir, c.variant, {}); });
        EXPECT_EQ(error.errorCase(), c.expected) << error.what();
        if (c.expected == KokoroAneError::Case::downloadFailed) {
            EXPECT_NE(std::string(error.what()).find(std::to_string(c.status)), std::string::npos)
                << error.what();
            EXPECT_EQ(env.resolveRequests(c.remote), 3u);
        }
    }
    EXPECT_FALSE(fs::exists(repoDir / "af_bella.bin"));
    EXPECT_FALSE(fs::exists(repoDir / "voices" / "zf_001.bin"));
    EXPECT_FALSE(fs::exists(repoDir / "voices" / "zf_none.bin"));
}

// A name holding a letter or digit outside ASCII goes into the address percent-encoded: a voice the hub
// publishes under it is fetched, and one it lacks is not available, after the hub was asked.
TEST_F(KokoroAneResourceDownloaderTest, AVoiceNamedOutsideAsciiIsAskedForByItsEncodedName) {
    struct Case {
        KokoroAneVariant variant;
        const char *name;
        const char *known;
    };
    const Case cases[] = {
        {KokoroAneVariant::english, "af_h\u00e9art", "af_heart"},
        {KokoroAneVariant::mandarin, "zf_\u4e00", "zf_001"},
        {KokoroAneVariant::japanese, "jf_\u0662", "jf_alpha"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = env.requestCount();
        const auto error = kokoro_test::kokoroErrorOf(
            [&] { KokoroDownloader::ensureVoicePack(c.name, repoDir, c.variant, {}); });
        EXPECT_EQ(error.errorCase(), KokoroAneError::Case::voiceNotFound) << error.what();
        EXPECT_NE(std::string(error.what()).find(c.known), std::string::npos) << error.what();
        EXPECT_GT(env.requestCount(), before) << "the hub was never asked";
    }
    addHubFile("ANE-zh/voices/zf_\u4e00.bin", KokoroV3HubFixture::voiceFile(3));
    EXPECT_EQ(KokoroDownloader::ensureVoicePack("zf_\u4e00", repoDir, KokoroAneVariant::mandarin, {}),
              repoDir / "voices" / "zf_\u4e00.bin");
}

// A refusal, a page with a success status or a hub that cannot be reached says nothing about the voice:
// each is a failed download naming the status or the reason, never "not available", and nothing is
// written.
TEST_F(KokoroAneResourceDownloaderTest, AFetchThatFailsOtherwiseIsADownloadFailureNamingWhy) {
    using Fault = test_support::LocalHub::Fault;
    const auto script = [&](const std::string &remote, Fault fault) {
        env.hub.script(test_support::LocalHub::resolvePath(KokoroHubFixture::repo, "main", remote), {fault},
                       true);
    };
    addHubFile("ANE-zh/voices/zf_001.bin", KokoroV3HubFixture::voiceFile(3));
    script("ANE/af_heart.bin", Fault{.status = 403});
    script("voices/af_none.json", Fault{.status = 403});
    script("ANE-zh/voices/zf_001.bin", Fault{.status = 200, .body = std::string("<html>sign in</html>")});
    struct Case {
        KokoroAneVariant variant;
        const char *name;
        const char *local;
        const char *named; // in the error's text
        bool hubGone = false;
    };
    const Case cases[] = {
        {KokoroAneVariant::english, "af_heart", "af_heart.bin", "status 403"},
        // The binary form is missing (404); its JSON form is refused.
        {KokoroAneVariant::english, "af_none", "af_none.bin", "status 403"},
        {KokoroAneVariant::mandarin, "zf_001", "voices/zf_001.bin", "status 200"},
        {KokoroAneVariant::japanese, "jf_alpha", "voices/jf_alpha.bin", "Could not connect to the server",
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<test_support::ScopedEnv> gone;
        if (c.hubGone)
            gone.emplace("REGISTRY_URL", "http://127.0.0.1:1");
        const auto error = kokoro_test::kokoroErrorOf(
            [&] { KokoroDownloader::ensureVoicePack(c.name, repoDir, c.variant, {}); });
        EXPECT_EQ(error.errorCase(), KokoroAneError::Case::downloadFailed) << error.what();
        EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
        EXPECT_FALSE(fs::exists(repoDir / c.local));
    }
    // Not waited out: one request each.
    EXPECT_EQ(env.resolveRequests("ANE/af_heart.bin"), 1u);
    EXPECT_EQ(env.resolveRequests("voices/af_heart.json"), 0u);
    EXPECT_EQ(env.resolveRequests("voices/af_none.json"), 1u);
}

TEST_F(KokoroAneResourceDownloaderTest, EnglishFallsBackToTheJsonFormAtTheRepositoryRoot) {
    const auto file = KokoroDownloader::ensureVoicePack(KokoroHubFixture::jsonOnlyVoice, repoDir,
                                                        KokoroAneVariant::english, {});
    EXPECT_EQ(env.resolveRequests("ANE/af_json.bin"), 1u);
    EXPECT_EQ(env.resolveRequests("voices/af_json.json"), 1u);
    const auto json = readFileContents(env.fixture.remote("voices/af_json.json"));
    const auto expected = KokoroAneVoicePack::loadFromJSON(json).binaryData();
    EXPECT_EQ(readFileContents(file), std::string(expected.begin(), expected.end()));
    EXPECT_EQ(fs::file_size(file), 522240u);
    EXPECT_TRUE(log.has("Converted voice pack 'af_json' from voices/af_json.json (" +
                        std::to_string(json.size() / 1024) + " KB \u2192 510 KB)"));

    // A row one number short: the voice is there but damaged, and the error names the file.
    const auto error = kokoro_test::kokoroErrorOf([&] {
        KokoroDownloader::ensureVoicePack(KokoroHubFixture::shortRowVoice, repoDir,
                                          KokoroAneVariant::english, {});
    });
    EXPECT_EQ(error.errorCase(), KokoroAneError::Case::invalidVoicePack) << error.what();
    EXPECT_NE(std::string(error.what()).find("voices/af_short.json cannot be read"), std::string::npos)
        << error.what();
    EXPECT_FALSE(fs::exists(repoDir / "af_short.bin"));
}

// A pack the hub holds cut short is never written and is reported as damaged, naming the hub's file,
// not as a voice that is not there.
TEST_F(KokoroAneResourceDownloaderTest, ABinaryPackOfTheWrongSizeIsNeverWritten) {
    const std::string shortPack = KokoroV3HubFixture::voiceFile(7).substr(1);
    ASSERT_EQ(shortPack.size(), 522239u);
    addHubFile("ANE/af_cut.bin", shortPack);
    addHubFile("ANE-zh/voices/zf_cut.bin", shortPack);
    addHubFile("ANE-ja/voices/jf_cut.bin", shortPack);
    struct Case {
        KokoroAneVariant variant;
        const char *name;
        const char *local;
        const char *remote;
        std::size_t jsonRequests;
    };
    const Case cases[] = {
        {KokoroAneVariant::english, "af_cut", "af_cut.bin", "ANE/af_cut.bin", 1},
        {KokoroAneVariant::mandarin, "zf_cut", "voices/zf_cut.bin", "ANE-zh/voices/zf_cut.bin", 0},
        {KokoroAneVariant::japanese, "jf_cut", "voices/jf_cut.bin", "ANE-ja/voices/jf_cut.bin", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = kokoro_test::kokoroErrorOf(
            [&] { KokoroDownloader::ensureVoicePack(c.name, repoDir, c.variant, {}); });
        EXPECT_EQ(error.errorCase(), KokoroAneError::Case::invalidVoicePack) << error.what();
        EXPECT_NE(
            std::string(error.what()).find(std::string("the hub's ") + c.remote + " holds 522239 bytes"),
            std::string::npos)
            << error.what();
        EXPECT_EQ(env.resolveRequests(std::string("voices/") + c.name + ".json"), c.jsonRequests);
        EXPECT_FALSE(fs::exists(repoDir / c.local));
    }
}

// A voice the hub lacks names what the hub answered for each form, and lists the voices of the asked
// voice's language that can be had: the known ones and those already fetched, never the asked one and
// never another language's.
TEST_F(KokoroAneResourceDownloaderTest, AVoiceTheHubLacksNamesItsAnswerAndTheVoicesOfItsLanguage) {
    fs::create_directories(repoDir / "voices");
    // Voices spoken before: whole packs in the folders.
    writeFileReplacing(repoDir / "af_spoken.bin", KokoroV3HubFixture::voiceFile(4));
    writeFileReplacing(repoDir / "ff_spoken.bin", KokoroV3HubFixture::voiceFile(5));
    writeFileReplacing(repoDir / "voices" / "zf_spoken.bin", KokoroV3HubFixture::voiceFile(6));
    writeFileReplacing(repoDir / "af_cutshort.bin", "abc");
    const auto binaryPath = [](const std::string &remote) {
        return test_support::LocalHub::resolvePath(KokoroHubFixture::repo, "main", remote);
    };
    env.hub.script(binaryPath("ANE/ff_siwis.bin"), {test_support::LocalHub::Fault{.status = 404}}, true);
    struct Case {
        KokoroAneVariant variant;
        const char *name;
        std::vector<std::string> answers;
        std::vector<std::string> listed;
        std::vector<std::string> notListed;
    };
    const Case cases[] = {
        {KokoroAneVariant::french,
         "ff_siwis",
         {"HTTP 404 for ANE/ff_siwis.bin", "HTTP 404 (Entry not found) for voices/ff_siwis.json"},
         {"ff_spoken"},
         {"ff_siwis", "af_heart", "jf_alpha", "af_spoken"}},
        {KokoroAneVariant::english,
         "af_none",
         {"HTTP 404 (Entry not found) for ANE/af_none.bin",
          "HTTP 404 (Entry not found) for voices/af_none.json"},
         {"af_heart", "af_spoken"},
         {"ff_siwis", "jf_alpha", "ff_spoken", "af_none", "af_cutshort"}},
        {KokoroAneVariant::mandarin,
         "zf_none",
         {"HTTP 404 (Entry not found) for ANE-zh/voices/zf_none.bin"},
         {"zf_001", "zf_spoken"},
         {"zf_none", "af_spoken"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = kokoro_test::kokoroErrorOf(
            [&] { KokoroDownloader::ensureVoicePack(c.name, repoDir, c.variant, {}); });
        ASSERT_EQ(error.errorCase(), KokoroAneError::Case::voiceNotFound) << error.what();
        const std::string text = error.what();
        for (const auto &answer : c.answers)
            EXPECT_NE(text.find(answer), std::string::npos) << text;
        const auto &available = error.available();
        for (const auto &voice : c.listed)
            EXPECT_NE(std::find(available.begin(), available.end(), voice), available.end()) << text;
        for (const auto &voice : c.notListed)
            EXPECT_EQ(std::find(available.begin(), available.end(), voice), available.end()) << text;
    }
}

TEST_F(KokoroAneResourceDownloaderTest, AFullCacheMakesNoRequestButStillRunsTheRepair) {
    const auto repo = env.models / "kokoro-82m-coreml" / "ANE";
    KokoroHubFixture::writeStageBundles(repo);
    writeFileReplacing(repo / "vocab.json", KokoroHubFixture::vocabJson());
    writeFileReplacing(repo / "af_heart.bin", "x");
    // A backup left beside a current bundle: only the repair step removes it.
    const auto backup = KokoroAneModelCacheMigrationCoordinator::backupPath(repo, "KokoroVocoder.mlmodelc");
    fs::copy(repo / "KokoroVocoder.mlmodelc", backup, fs::copy_options::recursive);

    EXPECT_EQ(KokoroDownloader::ensureModels(KokoroAneVariant::english, env.models, {}, {}), repo);
    EXPECT_EQ(env.requestCount(), 0u);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_TRUE(log.has("Kokoro models (english) found in cache at " + repo.string()));
    EXPECT_FALSE(fs::exists(env.defaultModels().parent_path()));
}

TEST_F(KokoroAneResourceDownloaderTest, MissingModelsComeFromTheHubIntoTheGivenDirectory) {
    const auto repo = KokoroDownloader::ensureModels(KokoroAneVariant::mandarin, env.models, {}, {});
    EXPECT_EQ(repo, env.models / "kokoro-82m-coreml" / "ANE-zh");
    for (const char *name : {"KokoroAlbert.mlmodelc", "KokoroTail_v2.mlmodelc", "vocab.json",
                             "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"})
        EXPECT_TRUE(fs::exists(repo / name)) << name;
    EXPECT_TRUE(log.has("Downloading Kokoro models (mandarin) from HuggingFace..."));
    // The synthesis cache root is never made when a directory is given.
    EXPECT_FALSE(fs::exists(env.defaultModels().parent_path()));
}

TEST_F(KokoroAneResourceDownloaderTest, LexiconsLandInTheSharedKokoroFolder) {
    const auto french = KokoroDownloader::ensureLexiconCache("fr_lexicon_cache.json", std::nullopt, {});
    EXPECT_EQ(french, env.defaultModels() / "kokoro" / "fr_lexicon_cache.json");
    EXPECT_EQ(readFileContents(french), readFileContents(env.fixture.remote("fr_lexicon_cache.json")));
    EXPECT_EQ(KokoroDownloader::ensureEnglishLexicon(env.models, {}),
              env.models / "kokoro" / "us_lexicon_cache.json");
    // Present files are not fetched again.
    const auto before = env.requestCount();
    KokoroDownloader::ensureLexiconCache("fr_lexicon_cache.json", std::nullopt, {});
    EXPECT_EQ(env.requestCount(), before);
}

// A cached lexicon that is no longer a JSON document (cut short, or a web page stored with a success
// status) is fetched once more; a bad body from the hub is never stored.
TEST_F(KokoroAneResourceDownloaderTest, AnUnusableCachedLexiconIsFetchedOnce) {
    struct Case {
        const char *name;
        std::function<std::optional<fs::path>()> ensure;
    } cases[] = {
        {"fr_lexicon_cache.json",
         [&] { return KokoroDownloader::ensureLexiconCache("fr_lexicon_cache.json", env.models, {}); }},
        {"us_lexicon_cache.json", [&] { return KokoroDownloader::ensureEnglishLexicon(env.models, {}); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path cached = env.models / "kokoro" / c.name;
        const std::string good = readFileContents(env.fixture.remote(c.name));
        for (const auto &damaged : {good.substr(0, good.size() / 2), std::string("<html>busy</html>")}) {
            fs::create_directories(cached.parent_path());
            writeFileReplacing(cached, damaged);
            const auto before = env.resolveRequests(c.name);
            EXPECT_EQ(c.ensure(), cached);
            EXPECT_EQ(readFileContents(cached), good);
            EXPECT_EQ(env.resolveRequests(c.name), before + 1);
        }
        // The hub answers 200 with a page: refused, and the cached copy stays as it was.
        writeFileReplacing(cached, good.substr(1));
        env.hub.script(test_support::LocalHub::resolvePath(KokoroHubFixture::repo, "main", c.name),
                       {test_support::LocalHub::Fault{.status = 200, .body = std::string("{\"lower\": ")}});
        EXPECT_ANY_THROW({
            if (!c.ensure())
                throw std::runtime_error("none");
        });
        EXPECT_EQ(readFileContents(cached), good.substr(1));
    }
}

TEST_F(KokoroAneResourceDownloaderTest, ALexiconNameMustBeOnePlainFileName) {
    for (const std::string name :
         {"", ".", "..", "../fr_lexicon_cache.json", "sub/fr_lexicon_cache.json", "/etc/x"}) {
        SCOPED_TRACE(name);
        const auto error =
            kokoro_test::kokoroErrorOf([&] { KokoroDownloader::ensureLexiconCache(name, env.models, {}); });
        EXPECT_EQ(error.errorCase(), KokoroAneError::Case::downloadFailed);
        EXPECT_EQ(error.text(), "Invalid lexicon file name: " + name);
    }
    EXPECT_EQ(env.requestCount(), 0u);
    EXPECT_FALSE(fs::exists(env.models));
}

TEST_F(KokoroAneResourceDownloaderTest, TheEnglishLexiconGivesNoneWhenTheHubIsUnreachable) {
    test_support::ScopedEnv unreachable{"REGISTRY_URL", "http://127.0.0.1:1"};
    EXPECT_EQ(KokoroDownloader::ensureEnglishLexicon(env.models, {}), std::nullopt);
    const auto lines = log.containing("English lexicon cache unavailable (");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(") \u2014 falling back to BART G2P only")) << lines[0];
    EXPECT_TRUE(fs::is_directory(env.models / "kokoro"));
}

TEST_F(KokoroAneResourceDownloaderTest, GraphemeModelsAreFetchedOnlyWhenIncomplete) {
    KokoroDownloader::ensureG2PAssets(env.models, {}, {});
    for (const char *name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"})
        EXPECT_TRUE(fs::exists(env.models / "kokoro" / name)) << name;
    const auto before = env.requestCount();
    KokoroDownloader::ensureG2PAssets(env.models, {}, {});
    EXPECT_EQ(env.requestCount(), before);

    // A bundle compiled here carries every compiled file, so it is not fetched; a decoder without
    // its weights is, and only that folder.
    const auto kokoro = env.models / "kokoro";
    coremltest::PackageBuilder package("CoreML7", 8);
    package.input("x", coremltest::milformat::FLOAT32, {1, 2});
    package.op("relu", {{"x", "x"}}, {"y", coremltest::milformat::FLOAT32, {1, 2}});
    package.output("y");
    const auto staged = env.folder.path() / "staged";
    fs::create_directories(staged);
    platform::coreml::MLModel::compileModel(package.write(staged, "MultilingualG2PEncoder"), kokoro);
    KokoroHubFixture::writeTinyBundle(kokoro, "MultilingualG2PDecoder");
    fs::remove(kokoro / "MultilingualG2PDecoder.mlmodelc" / "weights" / "weight.bin");
    log.clear();
    KokoroDownloader::ensureMultilingualG2PAssets(env.models, {}, {});
    EXPECT_TRUE(fs::exists(kokoro / "MultilingualG2PDecoder.mlmodelc" / "weights" / "weight.bin"));
    EXPECT_EQ(log.containing("Downloading Multilingual"),
              (std::vector<std::string>{"Downloading MultilingualG2PDecoder.mlmodelc from HuggingFace..."}));
    for (const auto &request : env.hub.requests())
        EXPECT_EQ(request.path.find("MultilingualG2PEncoder"), std::string::npos) << request.path;
}

TEST_F(KokoroAneResourceDownloaderTest, MandarinAssetsFollowTheirOwnFailurePolicies) {
    // The pinyin dictionaries: fetched, and the progress handler is never called.
    std::atomic<int> progressCalls{0};
    EXPECT_EQ(
        KokoroDownloader::ensureMandarinG2P(repoDir, [&](const DownloadProgress &) { ++progressCalls; }, {}),
        repoDir / "g2p");
    EXPECT_EQ(progressCalls.load(), 0);
    EXPECT_EQ(readFileContents(repoDir / "g2p" / "pinyin_single.bin"),
              readFileContents(env.fixture.remote("ANE-zh/assets/pinyin_single.bin")));
    EXPECT_TRUE(log.has("Cached pinyin_phrases.bin (0 KB)"));

    // The segmentation tables stop at the first failure, keep what came before, and give none.
    env.hub.script(test_support::LocalHub::resolvePath(KokoroHubFixture::repo, "main",
                                                       "ANE-zh/assets/jieba_hmm_trans.bin"),
                   {test_support::LocalHub::Fault{404}});
    log.clear();
    EXPECT_EQ(KokoroDownloader::ensureMandarinJiebaHmm(repoDir, {}), std::nullopt);
    EXPECT_TRUE(fs::exists(repoDir / "g2p" / "jieba_hmm_start.bin"));
    EXPECT_EQ(env.resolveRequests("ANE-zh/assets/jieba_hmm_emit.bin"), 0u);
    const auto jiebaWarnings = log.containing("Jieba HMM asset 'jieba_hmm_trans.bin' unavailable (");
    ASSERT_EQ(jiebaWarnings.size(), 1u);
    EXPECT_TRUE(jiebaWarnings[0].ends_with("); HMM segmentation disabled."));

    // The polyphone model's text files are here but its bundle is not: none, without a request.
    const auto g2pw = repoDir / "g2pw";
    fs::create_directories(g2pw);
    for (const char *name : {"vocab.txt", "POLYPHONIC_CHARS.txt"})
        fs::copy_file(env.fixture.remote(std::string("ANE-zh/g2pw/") + name), g2pw / name);
    const auto before = env.requestCount();
    EXPECT_EQ(KokoroDownloader::ensureMandarinG2pw(repoDir, {}), std::nullopt);
    EXPECT_EQ(env.requestCount(), before);
    EXPECT_TRUE(log.has("g2pW CoreML bundle missing at " + (g2pw / "g2pw.mlmodelc").string() +
                        " \u2014 Mandarin G2P will run dict-only"));
    KokoroHubFixture::writeTinyBundle(g2pw, "g2pw");
    EXPECT_EQ(KokoroDownloader::ensureMandarinG2pw(repoDir, {}), g2pw);
}

// Every front-end file is checked by its own reader before it is stored: a body it refuses (here one that
// is cut short or misses what the reader needs) is never written, so no later call trusts it. The
// dictionaries and lexicons are required (the call fails); the segmenter and polyphone files are given up.
TEST_F(KokoroAneResourceDownloaderTest, AFrontEndFileItsReaderRefusesIsNeverStored) {
    // The files the fixture publishes, cut by their last byte.
    const auto cut = [&](const std::string &remote) {
        const std::string whole = readFileContents(env.fixture.remote(remote));
        return whole.substr(0, whole.size() - 1);
    };
    const auto required = [](const std::function<void()> &call) {
        EXPECT_ANY_THROW(call());
    };
    const auto givenUp = [](const std::function<bool()> &call) { EXPECT_FALSE(call()); };
    const struct {
        std::string remote;
        std::string body;
        std::function<void()> call;
        fs::path stored;
    } cases[] = {
        {"ANE-zh/assets/pinyin_phrases.bin", cut("ANE-zh/assets/pinyin_phrases.bin"),
         [&] { required([&] { KokoroDownloader::ensureMandarinG2P(repoDir, {}, {}); }); },
         repoDir / "g2p" / "pinyin_phrases.bin"},
        {"ANE-zh/assets/pinyin_single.bin", cut("ANE-zh/assets/pinyin_single.bin"),
         [&] { required([&] { KokoroDownloader::ensureMandarinG2P(repoDir, {}, {}); }); },
         repoDir / "g2p" / "pinyin_single.bin"},
        {"ANE-zh/assets/jieba_hmm_start.bin", cut("ANE-zh/assets/jieba_hmm_start.bin"),
         [&] { givenUp([&] { return KokoroDownloader::ensureMandarinJiebaHmm(repoDir, {}).has_value(); }); },
         repoDir / "g2p" / "jieba_hmm_start.bin"},
        {"ANE-zh/assets/jieba_hmm_trans.bin", cut("ANE-zh/assets/jieba_hmm_trans.bin"),
         [&] { givenUp([&] { return KokoroDownloader::ensureMandarinJiebaHmm(repoDir, {}).has_value(); }); },
         repoDir / "g2p" / "jieba_hmm_trans.bin"},
        {"ANE-zh/assets/jieba_hmm_emit.bin", cut("ANE-zh/assets/jieba_hmm_emit.bin"),
         [&] { givenUp([&] { return KokoroDownloader::ensureMandarinJiebaHmm(repoDir, {}).has_value(); }); },
         repoDir / "g2p" / "jieba_hmm_emit.bin"},
        {"ANE-zh/g2pw/vocab.txt", "[PAD]\n[UNK]\n",
         [&] { givenUp([&] { return KokoroDownloader::ensureMandarinG2pw(repoDir, {}).has_value(); }); },
         repoDir / "g2pw" / "vocab.txt"},
        {"ANE-zh/g2pw/POLYPHONIC_CHARS.txt", "\u884c\n",
         [&] { givenUp([&] { return KokoroDownloader::ensureMandarinG2pw(repoDir, {}).has_value(); }); },
         repoDir / "g2pw" / "POLYPHONIC_CHARS.txt"},
        {"fr_lexicon_cache.json", R"({"error":"Entry not found"})",
         [&] { required([&] { KokoroDownloader::ensureLexiconCache("fr_lexicon_cache.json", env.models, {}); }); },
         env.models / "kokoro" / "fr_lexicon_cache.json"},
        {"es_lexicon_cache.json", R"({"lower":{"si":"si"}})",
         [&] { required([&] { KokoroDownloader::ensureLexiconCache("es_lexicon_cache.json", env.models, {}); }); },
         env.models / "kokoro" / "es_lexicon_cache.json"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.remote);
        const fs::path onHub = env.fixture.remote(c.remote);
        const std::optional<std::string> published =
            fs::exists(onHub) ? std::optional(readFileContents(onHub)) : std::nullopt;
        addHubFile(c.remote, c.body);
        fs::remove_all(repoDir);
        const auto before = env.resolveRequests(c.remote);
        c.call();
        EXPECT_FALSE(fs::exists(c.stored)) << "a body its reader refuses was stored";
        EXPECT_EQ(env.resolveRequests(c.remote), before + 1);
        if (published)
            addHubFile(c.remote, *published);
        else
            fs::remove(onHub);
    }
}

// A stop raised inside the network layer is the caller's cancellation, never a missing asset: nothing is
// stored and no fallback is taken.
TEST_F(KokoroAneResourceDownloaderTest, AStopDuringAnyAssetFetchSurfacesAsACancellation) {
    const struct {
        const char *what;
        std::string remote;
        std::function<void(const ModelHub::CallOptions &)> call;
        fs::path stored;
    } cases[] = {
        {"voice pack", "ANE/af_heart.bin",
         [&](const ModelHub::CallOptions &o) {
             KokoroDownloader::ensureVoicePack("af_heart", repoDir, KokoroAneVariant::english, o);
         },
         repoDir / "af_heart.bin"},
        {"segmentation tables", "ANE-zh/assets/jieba_hmm_start.bin",
         [&](const ModelHub::CallOptions &o) { KokoroDownloader::ensureMandarinJiebaHmm(repoDir, o); },
         repoDir / "g2p" / "jieba_hmm_start.bin"},
        {"polyphone model", "ANE-zh/g2pw/vocab.txt",
         [&](const ModelHub::CallOptions &o) { KokoroDownloader::ensureMandarinG2pw(repoDir, o); },
         repoDir / "g2pw" / "vocab.txt"},
        {"English lexicon", "us_lexicon_cache.json",
         [&](const ModelHub::CallOptions &o) { KokoroDownloader::ensureEnglishLexicon(env.models, o); },
         env.models / "kokoro" / "us_lexicon_cache.json"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path =
            test_support::LocalHub::resolvePath(KokoroHubFixture::repo, "main", c.remote);
        env.hub.holdAgain(); // the case before released its held request
        env.hub.script(path, {test_support::LocalHub::Fault{.stallAfter = 4}});
        const auto before = env.hub.requestsFor(path).size();
        std::stop_source stop;
        std::exception_ptr failure;
        std::jthread caller([&] {
            try {
                c.call({stop.get_token(), {}});
            } catch (...) {
                failure = std::current_exception();
            }
        });
        ASSERT_TRUE(env.hub.waitForRequests(path, before + 1));
        stop.request_stop();
        caller.join();
        env.hub.releaseHeld();
        ASSERT_TRUE(failure) << "a stopped fetch reported success";
        EXPECT_THROW(std::rethrow_exception(failure), CancellationError);
        EXPECT_FALSE(fs::exists(c.stored));
    }
}

TEST_F(KokoroAneResourceDownloaderTest, AJapaneseFileThatFailsValidationIsFetchedAgain) {
    const auto assets = repoDir / "g2p";
    KokoroHubFixture::writeJapaneseAssets(assets);
    writeFileReplacing(assets / "ja_words.txt", "");
    EXPECT_EQ(KokoroDownloader::ensureJapaneseG2P(repoDir, {}), assets);
    EXPECT_EQ(readFileContents(assets / "ja_words.txt"),
              readFileContents(env.fixture.remote("ANE-ja/assets/ja_words.txt")));
    EXPECT_EQ(env.resolveRequests("ANE-ja/assets/ja_words.txt"), 1u);
    EXPECT_EQ(env.requestCount(), 1u);
    const auto rejected = log.containing("Cached Japanese G2P asset 'ja_words.txt' rejected (");
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_TRUE(rejected[0].ends_with("); re-downloading"));
}

} // namespace
} // namespace DuzezorEduzu
