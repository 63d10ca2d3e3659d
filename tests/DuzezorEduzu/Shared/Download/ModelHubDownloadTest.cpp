#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/FileError.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Download/RetryPolicy.h"
#include "platform/net/URLError.h"
#include "platform/sys/ManualClock.h"

#include "DownloadTestSupport.h"
#include "ModelHubTestSupport.h"
#include "tests/support/BytePattern.h"
#include "tests/support/LocalHub.h"
#include "tests/support/ScopedEnv.h"

#include <cmath>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using namespace DuzezorEduzu;
using model_hub_test::LogCapture;
using model_hub_test::OfflineScope;
using model_hub_test::readFile;
using model_hub_test::writeFile;
using test_support::bytePattern;
using test_support::LocalHub;

const std::string vadHub = "VoxtaneInference/silero-vad-coreml";
const std::string vadModel = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
const std::string eouHub = "VoxtaneInference/parakeet-realtime-eou-120m-coreml";
const std::string diarizerHub = "VoxtaneInference/speaker-diarization-coreml";

class ModelHubDownloadTest : public model_hub_test::HubTest {
protected:
    fs::path models = folder.path / "Models";
    DownloadConfig config{30, 1 << 20, 120, 4};
    std::mutex progressMutex;
    std::vector<DownloadProgress> progress;

    DownloadProgressHandler handler() {
        return [this](const DownloadProgress &report) {
            std::lock_guard lock(progressMutex);
            progress.push_back(report);
        };
    }

    // A compiled bundle as the hub stores it; the weight is a large-file-storage object.
    void addBundle(const std::string &repo, const std::string &prefix, const std::string &name,
                   std::size_t weightSize = 3000, char seed = 'a') {
        hub.addFile(repo, prefix + name + "/coremldata.bin", "core ml data " + name);
        hub.addFile(repo, prefix + name + "/model.mil", "program " + name);
        hub.addFile(repo, prefix + name + "/weights/weight.bin", bytePattern(weightSize, seed), true);
    }

    std::size_t resolveRequests(const std::string &repo) const {
        std::size_t count = 0;
        for (const auto &request : hub.requests())
            if (request.path.rfind("/" + repo + "/resolve/", 0) == 0)
                ++count;
        return count;
    }

    void downloadVad(const ModelHub::NameSet &additional = {}) {
        ModelHub::download(Repo::vad, models, std::nullopt, additional, config, handler(), std::nullopt,
                           options);
    }
};

TEST_F(ModelHubDownloadTest, WholeRepositoryOneFileAtATime) {
    addBundle(vadHub, "", vadModel);
    hub.addFile(vadHub, "config.json", "{\"sample_rate\":16000}");
    hub.addFile(vadHub, "README.md", "not wanted");
    hub.addFile(vadHub, "empty.json", "");
    addBundle(vadHub, "", "Other.mlmodelc");
    LogCapture log;

    downloadVad();
    const fs::path repo = models / "silero-vad";
    EXPECT_EQ(readFile(repo / vadModel / "weights" / "weight.bin"), bytePattern(3000, 'a'));
    EXPECT_EQ(readFile(repo / "config.json"), "{\"sample_rate\":16000}");
    EXPECT_TRUE(fs::exists(repo / "empty.json"));
    EXPECT_FALSE(fs::exists(repo / "README.md"));
    EXPECT_FALSE(fs::exists(repo / "Other.mlmodelc"));
    EXPECT_FALSE(fs::exists(repo / ".duzezoreduzu-revision")); // "main" carries no marker
    EXPECT_FALSE(fs::exists(repo / vadModel / "weights" / "weight.bin.partial"));
    EXPECT_EQ(hub.requestsFor(LocalHub::resolvePath(vadHub, "main", "empty.json")).size(), 0u);

    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), (DownloadProgress{0, DownloadPhase::listing()}));
    EXPECT_EQ(progress.back(), (DownloadProgress{0.5, DownloadPhase::downloading(5, 5)}));
    for (std::size_t i = 1; i < progress.size(); ++i) {
        EXPECT_LE(progress[i].fractionCompleted, 0.5);
        EXPECT_GE(progress[i].fractionCompleted, progress[i - 1].fractionCompleted);
    }
    EXPECT_TRUE(log.has("Downloading silero-vad from HuggingFace..."));
    EXPECT_TRUE(log.has("Found 5 files to download"));
    EXPECT_TRUE(log.has("Downloaded 5/5 files"));
    EXPECT_TRUE(log.has("Downloaded all required models for silero-vad"));

    // Everything is there: the second call lists and fetches nothing.
    const auto before = resolveRequests(vadHub);
    progress.clear();
    downloadVad();
    EXPECT_EQ(resolveRequests(vadHub), before);
    EXPECT_EQ(progress, (std::vector<DownloadProgress>{{0, DownloadPhase::listing()}}));
}

TEST_F(ModelHubDownloadTest, SubPathRepositoryFindsTheVocabularyAtTheRoot) {
    for (const auto *name : {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc"}) {
        addBundle(eouHub, "160ms/", name, 500);
        addBundle(eouHub, "320ms/", name, 500);
    }
    hub.addFile(eouHub, "vocab.json", "{\"0\":\"a\"}");
    hub.addFile(eouHub, "notes.txt", "not wanted");

    ModelHub::download(Repo::parakeetEou160, models, std::nullopt, {}, config, {}, std::nullopt, options);
    const fs::path repo = models / "parakeet-eou-streaming" / "160ms";
    EXPECT_EQ(readFile(repo / "vocab.json"), "{\"0\":\"a\"}");
    EXPECT_TRUE(fs::exists(repo / "decoder.mlmodelc" / "weights" / "weight.bin"));
    EXPECT_TRUE(fs::exists(repo / "streaming_encoder.mlmodelc" / "coremldata.bin"));
    EXPECT_FALSE(fs::exists(repo / "notes.txt"));
    EXPECT_FALSE(fs::exists(models / "parakeet-eou-streaming" / "320ms"));
    EXPECT_EQ(hub.requestsFor(LocalHub::treePath(eouHub, "main")).size(), 1u); // the root look-up
}

TEST_F(ModelHubDownloadTest, MissingRequiredModelIsReportedAfterTheRest) {
    hub.addFile(vadHub, "config.json", "{}");
    hub.addFile(vadHub, "a.json", "{}");
    try {
        downloadVad({"Extra.mlmodelc"});
        FAIL();
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.kind(), DownloadError::Case::modelNotFound);
        EXPECT_EQ(error.path(), "Extra.mlmodelc"); // the first missing name in order
    }
    EXPECT_TRUE(fs::exists(models / "silero-vad" / "config.json"));

    // An empty repository: nothing to fetch, then the same verdict.
    fs::remove_all(hub.root() / vadHub);
    fs::create_directories(hub.root() / vadHub);
    fs::remove_all(models);
    LogCapture log;
    try {
        downloadVad();
        FAIL();
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.kind(), DownloadError::Case::modelNotFound);
        EXPECT_EQ(error.path(), vadModel);
    }
    EXPECT_TRUE(log.has("Found 0 files to download"));
}

TEST_F(ModelHubDownloadTest, OfflineModeMakesNoRequestAtAll) {
    addBundle(vadHub, "", vadModel);
    OfflineScope offline;
    LogCapture log;
    try {
        downloadVad();
        FAIL();
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.kind(), DownloadError::Case::networkDisabled);
        EXPECT_STREQ(error.what(), "DuzezorEduzu offline mode: download(silero-vad) blocked");
    }
    try {
        ModelHub::download(Repo::vad, "sub", models, config, handler(), {}, std::nullopt, options);
        FAIL();
    } catch (const DownloadError &error) {
        EXPECT_STREQ(error.what(), "DuzezorEduzu offline mode: download(silero-vad/sub) blocked");
    }
    const std::string url = hub.baseURL() + LocalHub::resolvePath(vadHub, "main", "config.json");
    try {
        ModelHub::fetchFile(url, "config", 4, 1.0, HubFileCheck::ofBytes([](std::string_view) {}), options);
        FAIL();
    } catch (const DownloadError &error) {
        EXPECT_STREQ(error.what(), "DuzezorEduzu offline mode: fetchFile(config) blocked");
    }
    try {
        ModelHub::fetchWithAuth(url, options);
        FAIL();
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.what(), "DuzezorEduzu offline mode: fetchWithAuth(" + url + ") blocked");
    }
    ModelHub::logLoadFailureSizeDiagnosis(Repo::vad, models, {vadModel}, options);
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(fs::exists(models));
}

TEST_F(ModelHubDownloadTest, PinnedRevisionAdoptsALegacyCacheAndMarksIt) {
    addBundle(diarizerHub, "", "pyannote_segmentation.mlmodelc", 2000, 'a');
    addBundle(diarizerHub, "", "wespeaker_v2.mlmodelc", 2000, 'b');
    const std::string revision(::DuzezorEduzu::revision(Repo::diarizer));
    const fs::path repo = models / "speaker-diarization";
    // A legacy folder: one bundle intact, one with a stale weight, one file the hub no longer has.
    fs::create_directories(repo);
    fs::copy(hub.root() / diarizerHub / "pyannote_segmentation.mlmodelc",
             repo / "pyannote_segmentation.mlmodelc", fs::copy_options::recursive);
    fs::copy(hub.root() / diarizerHub / "wespeaker_v2.mlmodelc", repo / "wespeaker_v2.mlmodelc",
             fs::copy_options::recursive);
    writeFile(repo / "wespeaker_v2.mlmodelc" / "weights" / "weight.bin", bytePattern(2000, 'c'));
    writeFile(repo / "stale.json", "{}");
    writeFile(repo / "Mine.mlmodelc" / "coremldata.bin", "installed by hand");

    // A hub that refuses the stale bundle's weight leaves the folder as it was: no marker, the old
    // weight back in place.
    const auto staleWeight =
        LocalHub::resolvePath(diarizerHub, revision, "wespeaker_v2.mlmodelc/weights/weight.bin");
    LocalHub::Fault refusal;
    refusal.status = 503;
    hub.script(staleWeight, {refusal}, true);
    EXPECT_ANY_THROW(
        ModelHub::download(Repo::diarizer, models, std::nullopt, {}, config, {}, std::nullopt, options));
    EXPECT_FALSE(fs::exists(repo / ".duzezoreduzu-revision"));
    EXPECT_EQ(readFile(repo / "wespeaker_v2.mlmodelc" / "weights" / "weight.bin"), bytePattern(2000, 'c'));
    hub.script(staleWeight, {});
    const auto requestsBefore = resolveRequests(diarizerHub);

    ModelHub::download(Repo::diarizer, models, std::nullopt, {}, config, {}, std::nullopt, options);
    EXPECT_EQ(readFile(repo / ".duzezoreduzu-revision"), revision + "\n");
    EXPECT_EQ(readFile(repo / "wespeaker_v2.mlmodelc" / "weights" / "weight.bin"), bytePattern(2000, 'b'));
    // Files the hub does not publish are the user's: a note, a model installed by hand.
    EXPECT_EQ(readFile(repo / "stale.json"), "{}");
    EXPECT_EQ(readFile(repo / "Mine.mlmodelc" / "coremldata.bin"), "installed by hand");
    for (const auto &entry : fs::recursive_directory_iterator(repo))
        EXPECT_EQ(entry.path().filename().string().find(".unusable"), std::string::npos) << entry.path();
    EXPECT_EQ(hub.requestsFor(LocalHub::resolvePath(diarizerHub, revision,
                                                    "pyannote_segmentation.mlmodelc/weights/weight.bin"))
                  .size(),
              0u);
    EXPECT_EQ(resolveRequests(diarizerHub) - requestsBefore, 3u); // only the re-fetched bundle

    // A marker of another revision: every published model is fetched again; a file the hub does not
    // publish is not the download's to delete.
    writeFile(repo / ".duzezoreduzu-revision", "0123abc\n");
    writeFile(repo / "leftover.bin", "x");
    ModelHub::download(Repo::diarizer, models, std::nullopt, {}, config, {}, std::nullopt, options);
    EXPECT_EQ(readFile(repo / "leftover.bin"), "x");
    EXPECT_EQ(resolveRequests(diarizerHub) - requestsBefore, 9u);
    EXPECT_EQ(readFile(repo / ".duzezoreduzu-revision"), revision + "\n");
}

// A folder of another revision keeps its models until the new revision is in: a hub that refuses a file
// (busy past the retries, or not found) leaves the old revision whole, marker included; a user's note
// beside the models is never touched. Both downloads prepare the folder the same way.
TEST_F(ModelHubDownloadTest, AFolderOfAnotherRevisionIsKeptUntilTheNewOneIsIn) {
    addBundle(diarizerHub, "", "pyannote_segmentation.mlmodelc", 2000, 'a');
    addBundle(diarizerHub, "", "wespeaker_v2.mlmodelc", 2000, 'b');
    addBundle(vadHub, "sub/", "Sub.mlmodelc", 2000, 'c');
    const std::string pinned(::DuzezorEduzu::revision(Repo::diarizer));
    struct Download {
        const char *what;
        fs::path folder;
        std::string bundle;  // the bundle of the refused file
        std::string failing; // URL path of the file the hub refuses
        std::string marker;  // the new revision's marker text, none for "main"
        std::function<void()> run;
    } downloads[] = {
        {"whole repository", models / "speaker-diarization", "wespeaker_v2.mlmodelc",
         LocalHub::resolvePath(diarizerHub, pinned, "wespeaker_v2.mlmodelc/weights/weight.bin"),
         pinned + "\n",
         [&] { ModelHub::download(Repo::diarizer, models, std::nullopt, {}, config, {}, std::nullopt, options); }},
        {"sub-folder", models / "sub", "Sub.mlmodelc", LocalHub::resolvePath(vadHub, "main", "sub/Sub.mlmodelc/weights/weight.bin"),
         "", [&] { ModelHub::download(Repo::vad, "sub", models, config, {}, {}, std::nullopt, options); }},
    };
    const int refusals[] = {503, 404};
    for (const auto &download : downloads) {
        for (const int status : refusals) {
            SCOPED_TRACE(std::string(download.what) + ", hub answers " + std::to_string(status));
            fs::remove_all(download.folder);
            const std::string &bundle = download.bundle;
            writeFile(download.folder / ".duzezoreduzu-revision", "rev0\n");
            writeFile(download.folder / bundle / "coremldata.bin", "old release");
            writeFile(download.folder / bundle / "weights" / "weight.bin", "old weights");
            writeFile(download.folder / "notes.txt", "user data");
            LocalHub::Fault refusal;
            refusal.status = status;
            hub.script(download.failing, {refusal}, true);
            EXPECT_ANY_THROW(download.run());
            EXPECT_EQ(readFile(download.folder / bundle / "weights" / "weight.bin"), "old weights");
            EXPECT_EQ(readFile(download.folder / bundle / "coremldata.bin"), "old release");
            EXPECT_EQ(readFile(download.folder / ".duzezoreduzu-revision"), "rev0\n");
            EXPECT_EQ(readFile(download.folder / "notes.txt"), "user data");

            hub.script(download.failing, {});
            download.run();
            EXPECT_NE(readFile(download.folder / bundle / "weights" / "weight.bin"), "old weights");
            EXPECT_EQ(readFile(download.folder / "notes.txt"), "user data");
            EXPECT_EQ(fs::exists(download.folder / ".duzezoreduzu-revision"), !download.marker.empty());
            if (!download.marker.empty()) {
                EXPECT_EQ(readFile(download.folder / ".duzezoreduzu-revision"), download.marker);
            }
            for (const auto &entry : fs::recursive_directory_iterator(download.folder))
                EXPECT_EQ(entry.path().filename().string().find(".unusable"), std::string::npos)
                    << entry.path() << " left beside the models";
        }
    }
}

TEST_F(ModelHubDownloadTest, InterruptedDownloadResumesWithoutRefetchingFinishedFiles) {
    addBundle(vadHub, "", vadModel, 20000);
    const std::string weight = vadModel + "/weights/weight.bin";
    const std::string weightPath = LocalHub::resolvePath(vadHub, "main", weight);
    LocalHub::Fault cut;
    cut.cutAfter = 4000;
    hub.script(weightPath, {cut, cut, cut, cut});

    EXPECT_THAT([&] { downloadVad(); }, testing::ThrowsMessage<platform::net::URLError>(
                                            testing::StrEq("The network connection was lost.")));
    const fs::path repo = models / "silero-vad";
    EXPECT_TRUE(fs::exists(repo / vadModel / "coremldata.bin"));
    EXPECT_TRUE(fs::exists(repo / vadModel / "model.mil"));
    EXPECT_FALSE(fs::exists(repo / weight));
    EXPECT_GE(fs::file_size(repo / (weight + ".partial")), 4000u);
    EXPECT_EQ(hub.requestsFor(weightPath).size(), 4u);

    downloadVad();
    EXPECT_EQ(readFile(repo / weight), bytePattern(20000, 'a'));
    EXPECT_EQ(resolveRequests(vadHub), 2u + 5u); // the two small files once, the weight 4 + 1 times
    const auto last = hub.requestsFor(weightPath).back();
    ASSERT_TRUE(last.range);
    EXPECT_NE(*last.range, "bytes=0-");
}

// A hub file whose name is at the file system's limit: its partial data, resume validator and lock are
// named within the limit too, so it is fetched and resumed like any other.
TEST_F(ModelHubDownloadTest, AFileNamedAtTheLimitIsFetchedAndResumed) {
    addBundle(vadHub, "", vadModel);
    const std::string name = std::string(250, 's') + ".json";
    hub.addFile(vadHub, name, bytePattern(20000, 'q'));
    const std::string path = LocalHub::resolvePath(vadHub, "main", name);
    LocalHub::Fault cut;
    cut.cutAfter = 4000;
    hub.script(path, {cut});
    downloadVad();
    const fs::path repo = models / "silero-vad";
    EXPECT_EQ(readFile(repo / name), bytePattern(20000, 'q'));
    const auto requests = hub.requestsFor(path);
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_TRUE(requests.back().range);
    EXPECT_NE(*requests.back().range, "bytes=0-");
    for (const auto &entry : fs::directory_iterator(repo))
        EXPECT_LE(entry.path().filename().string().size(), 255u);
}

TEST_F(ModelHubDownloadTest, ListingThatGetsNoAnswerFailsSoonNamingHostAndRepository) {
    addBundle(vadHub, "", vadModel);
    LocalHub::Fault silent;
    silent.silent = true;
    hub.script(LocalHub::treePath(vadHub, "main"), {silent}, true);
    config.listingTimeout = 0.2; // the transfers keep their own, longer time-out
    const std::string host = "127.0.0.1:" + std::to_string(hub.port());
    try {
        downloadVad();
        FAIL() << "a silent listing succeeded";
    } catch (const std::exception &error) {
        EXPECT_EQ(std::string(error.what()),
                  "Listing the files of " + vadHub + " on " + host + " failed: The request timed out.");
        // Still a network time-out to the retry and recovery rules.
        EXPECT_TRUE(RetryPolicy::isRetryable(std::current_exception()));
        EXPECT_FALSE(RetryPolicy::isCancellation(std::current_exception()));
    }
    hub.releaseHeld();

    // Usually "could not be found"; a resolver that does not answer makes it a time-out instead.
    test_support::ScopedEnv nowhere("REGISTRY_URL", "http://no-such-host.invalid");
    config.listingTimeout = 10;
    try {
        downloadVad();
        FAIL() << "a listing on an unknown host succeeded";
    } catch (const std::exception &error) {
        EXPECT_EQ(std::string(error.what())
                      .rfind("Listing the files of " + vadHub + " on no-such-host.invalid failed: ", 0),
                  0u)
            << error.what();
    }
    EXPECT_FALSE(fs::exists(models / "silero-vad" / vadModel));
}

TEST_F(ModelHubDownloadTest, ListingThatNamesAPlaceOutsideIsRefused) {
    LocalHub::Fault listing;
    listing.status = 200;
    listing.contentType = "application/json";
    listing.body =
        R"([{"type":"file","path":"../x","size":3,"oid":"0123456789012345678901234567890123456789"}])";
    hub.script(LocalHub::treePath(vadHub, "main"), {listing});
    try {
        downloadVad();
        FAIL();
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.kind(), DownloadError::Case::invalidResponse);
    }
    EXPECT_FALSE(fs::exists(models / "x"));
    EXPECT_FALSE(fs::exists(folder.path / "x"));
    EXPECT_EQ(resolveRequests(vadHub), 0u);
}

TEST_F(ModelHubDownloadTest, ListedSizesThatAddUpPastAnyCountKeepTheProgressInRange) {
    hub.addFile(vadHub, "config.json", "{}");
    hub.addFile(vadHub, vadModel + "/model.mil", "program");
    // Each size fits 64 bits; their sum does not.
    LocalHub::Fault listing;
    listing.status = 200;
    listing.contentType = "application/json";
    listing.body = R"([{"type":"file","path":"config.json","size":6000000000000000000,)"
                   R"("oid":"0123456789012345678901234567890123456789"},)"
                   R"({"type":"file","path":")" +
                   vadModel +
                   R"(/model.mil","size":6000000000000000000,)"
                   R"("oid":"0123456789012345678901234567890123456789"}])";
    hub.script(LocalHub::treePath(vadHub, "main"), {listing});
    try {
        downloadVad();
    } catch (const std::exception &) {
        // The files cannot match their listed sizes; only the progress on the way matters here.
    }
    std::lock_guard lock(progressMutex);
    for (const auto &report : progress) {
        EXPECT_TRUE(std::isfinite(report.fractionCompleted));
        EXPECT_GE(report.fractionCompleted, 0.0);
        EXPECT_LE(report.fractionCompleted, 0.5);
    }
}

TEST_F(ModelHubDownloadTest, CacheFolderThatIsAFileIsAnErrorAndKept) {
    addBundle(vadHub, "", vadModel);
    writeFile(models / "silero-vad", "the user's file");
    EXPECT_THROW(downloadVad(), FileError);
    EXPECT_EQ(readFile(models / "silero-vad"), "the user's file");
    // Loading fails twice with the same clear error; the recovery's purge leaves the file alone.
    EXPECT_THROW(ModelHub::loadModels(Repo::vad, {vadModel}, models,
                                      platform::coreml::MLComputeUnits::cpuOnly, std::nullopt, config, {},
                                      options),
                 FileError);
    EXPECT_EQ(readFile(models / "silero-vad"), "the user's file");
    EXPECT_EQ(resolveRequests(vadHub), 0u);
}

TEST_F(ModelHubDownloadTest, TimesWithoutMeaningAreRefusedNamingThemBeforeAnyRequest) {
    addBundle(vadHub, "", vadModel);
    writeFile(models / "silero-vad" / "kept.txt", "the user's file");
    const struct {
        double DownloadConfig::*field;
        double value;
        const char *named;
    } cases[] = {
        {&DownloadConfig::timeout, NAN, "timeout is nan"},
        {&DownloadConfig::timeout, -1, "timeout is -1"},
        {&DownloadConfig::timeout, -INFINITY, "timeout is -inf"},
        {&DownloadConfig::listingTimeout, NAN, "listingTimeout is nan"},
        {&DownloadConfig::listingTimeout, -30, "listingTimeout is -30"},
        {&DownloadConfig::stallWindow, NAN, "stallWindow is nan"},
    };
    const std::function<void(const DownloadConfig &)> calls[] = {
        [&](const DownloadConfig &hostile) {
            ModelHub::download(Repo::vad, models, std::nullopt, {}, hostile, {}, std::nullopt, options);
        },
        [&](const DownloadConfig &hostile) {
            ModelHub::download(Repo::vad, "", models / "silero-vad", hostile, {}, {}, std::nullopt, options);
        },
        [&](const DownloadConfig &hostile) {
            ModelHub::loadModels(Repo::vad, {vadModel}, models, platform::coreml::MLComputeUnits::cpuOnly,
                                 std::nullopt, hostile, {}, options);
        },
    };
    for (const auto &c : cases) {
        for (std::size_t call = 0; call < std::size(calls); ++call) {
            SCOPED_TRACE(std::string(c.named) + ", call " + std::to_string(call));
            DownloadConfig hostile = config;
            hostile.*c.field = c.value;
            try {
                calls[call](hostile);
                ADD_FAILURE() << "accepted";
            } catch (const DownloadError &error) {
                EXPECT_EQ(error.kind(), DownloadError::Case::downloadFailed);
                EXPECT_NE(std::string(error.what()).find("DownloadConfig: " + std::string(c.named)),
                          std::string::npos)
                    << error.what();
            }
        }
    }
    // Nothing was asked of the hub and the cache was not cleared for a caller's mistake.
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(readFile(models / "silero-vad" / "kept.txt"), "the user's file");

    // An infinite time-out is none at all.
    config.timeout = INFINITY;
    config.listingTimeout = INFINITY;
    downloadVad();
    EXPECT_TRUE(fs::exists(models / "silero-vad" / vadModel / "weights" / "weight.bin"));
}

TEST_F(ModelHubDownloadTest, ReadOnlyModelsFolderIsAnError) {
    addBundle(vadHub, "", vadModel);
    fs::create_directories(models);
    if (!model_hub_test::makeReadOnly(models))
        GTEST_SKIP() << "cannot make a folder read-only here";
    EXPECT_THROW(downloadVad(), fs::filesystem_error);
    model_hub_test::makeWritable(models);
    EXPECT_TRUE(fs::is_empty(models));
    EXPECT_EQ(resolveRequests(vadHub), 0u);
}

TEST(ModelHubIncludeRuleTest, RepositoryListingRule) {
    struct Case {
        std::optional<std::string> subPath;
        std::vector<std::string> patterns;
        std::string path;
        bool isFolder;
        bool included;
    } cases[] = {
        {std::nullopt, {}, "anything/at/all", true, true},
        {std::nullopt, {}, "README.md", false, true},
        {std::nullopt, {"Enc.mlmodelc/"}, "Enc.mlmodelc", true, true},
        {std::nullopt, {"Enc.mlmodelc/"}, "Enc.mlmodelc/weights", true, true},
        {std::nullopt, {"Enc.mlmodelc/"}, "Dec.mlmodelc", true, false},
        {std::nullopt, {"Enc.mlmodelc/"}, "Enc.mlmodelc/weights/weight.bin", false, true},
        {std::nullopt, {"vocab.json/"}, "vocab.json", false, true},
        {std::nullopt, {"Enc.mlmodelc/"}, "config.json", false, true},
        {std::nullopt, {"Enc.mlmodelc/"}, "notes.txt", false, true},
        {std::nullopt, {"Enc.mlmodelc/"}, "README.md", false, false},
        {std::string("160ms"), {}, "160ms", true, true},
        {std::string("160ms"), {}, "160ms/any", true, true},
        {std::string("160ms"), {}, "320ms", true, false},
        {std::string("160ms"), {}, "160ms/README.md", false, true},
        {std::string("160ms"), {}, "README.md", false, false},
        {std::string("160ms"), {"160ms/Enc.mlmodelc/"}, "160ms/Enc.mlmodelc", true, true},
        {std::string("160ms"), {"160ms/Enc.mlmodelc/"}, "160ms/Dec.mlmodelc", true, false},
        {std::string("160ms"), {"160ms/Enc.mlmodelc/"}, "160ms/Dec.mlmodelc/coremldata.bin", false, false},
        {std::string("160ms"), {"160ms/Enc.mlmodelc/"}, "160ms/Enc.mlmodelc/coremldata.bin", false, true},
        {std::string("160ms"), {"160ms/Enc.mlmodelc/"}, "160ms/tokenizer.model", false, true},
        {std::string("160ms"), {"160ms/Enc.mlmodelc/"}, "160ms/notes.txt", false, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ModelHub::repoIncludeRule(c.subPath, c.patterns)(c.path, c.isFolder), c.included)
            << c.subPath.value_or("-") << " " << c.path;
}

} // namespace
