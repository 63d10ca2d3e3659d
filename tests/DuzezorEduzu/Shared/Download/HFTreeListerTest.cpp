#include "DuzezorEduzu/Shared/Download/HFTreeLister.h"
#include "DuzezorEduzu/Shared/Download/RetryPolicy.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "platform/crypto/SHA1.h"
#include "platform/crypto/SHA256.h"

#include "DownloadTestSupport.h"
#include "ModelCacheTestSupport.h"
#include "tests/support/LocalHub.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pthread.h>

namespace {

using namespace DuzezorEduzu;
using download_test::EnvVar;
using download_test::TestFolder;
using test_support::LocalHub;
using Fault = LocalHub::Fault;

const std::string listedRepo = "owner/model";

class HFTreeListerTest : public testing::Test {
protected:
    TestFolder folder;
    LocalHub hub{folder.path / "hub"};
    EnvVar base{"REGISTRY_URL", hub.baseURL()};
    EnvVar token{"HF_TOKEN", "secret-token"};
    EnvVar token2{"HUGGING_FACE_HUB_TOKEN", std::nullopt};
    EnvVar token3{"HUGGINGFACEHUB_API_TOKEN", std::nullopt};

    std::vector<RemoteFile> list(
        const std::string &startingAt = {},
        HFTreeLister::Filter include = [](const std::string &, bool) { return true; }) {
        return HFTreeLister::listTree(listedRepo, "main", startingAt, include,
                                      HFTreeLister::fetch(HFClient::session(), {}));
    }

    void answerRoot(const std::string &json, std::vector<std::pair<std::string, std::string>> headers = {}) {
        hub.script(LocalHub::treePath(listedRepo, "main"),
                   {Fault{.body = json, .contentType = "application/json", .headers = headers}});
    }

    DownloadError::Case failureOf(const std::function<void()> &action) {
        try {
            action();
        } catch (const DownloadError &error) {
            return error.kind();
        }
        ADD_FAILURE() << "no DownloadError";
        return DownloadError::Case::modelNotFound;
    }
};

TEST_F(HFTreeListerTest, ListsDepthFirstWithSizesAndChecksums) {
    hub.addFile(listedRepo, "a.txt", "alpha");
    hub.addFile(listedRepo, "Decoder.mlmodelc/weights/weight.bin", "weights", true);
    hub.addFile(listedRepo, "Decoder.mlmodelc/model.mil", "program");
    hub.addFile(listedRepo, "z.json", "{}");

    auto files = list();
    const std::vector<RemoteFile> expected = {
        {"Decoder.mlmodelc/model.mil", 7,
         RemoteFile::ContentID::gitBlobSHA1(model_cache_test::gitBlob("program"))},
        {"Decoder.mlmodelc/weights/weight.bin", 7,
         RemoteFile::ContentID::lfsSHA256(platform::crypto::SHA256::hex("weights"))},
        {"a.txt", 5, RemoteFile::ContentID::gitBlobSHA1(model_cache_test::gitBlob("alpha"))},
        {"z.json", 2, RemoteFile::ContentID::gitBlobSHA1(model_cache_test::gitBlob("{}"))},
    };
    EXPECT_EQ(files, expected);

    std::vector<std::string> paths;
    for (const auto &request : hub.requests()) {
        paths.push_back(request.path);
        EXPECT_EQ(request.authorization, "Bearer secret-token");
    }
    EXPECT_EQ(paths,
              (std::vector<std::string>{LocalHub::treePath(listedRepo, "main"),
                                        LocalHub::treePath(listedRepo, "main", "Decoder.mlmodelc"),
                                        LocalHub::treePath(listedRepo, "main", "Decoder.mlmodelc/weights")}));

    EXPECT_EQ(list("Decoder.mlmodelc", [](const std::string &, bool folder) { return !folder; }),
              std::vector<RemoteFile>{expected[0]});
}

TEST_F(HFTreeListerTest, FollowsPagesButSendsTheTokenOnlyToTheHub) {
    for (int i = 0; i < 5; ++i)
        hub.addFile(listedRepo, "f" + std::to_string(i), "x");
    hub.setPageSize(2);
    EXPECT_EQ(list().size(), 5u);
    EXPECT_EQ(hub.requests().size(), 3u);

    LocalHub other(folder.path / "other");
    other.addFile(listedRepo, "elsewhere.bin", "y");
    answerRoot(
        R"([{"type":"file","path":"first.bin","size":1}])",
        {{"Link", "<" + other.baseURL() + LocalHub::treePath(listedRepo, "main") + ">; rel=\"next\""}});
    auto files = list();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].path, "elsewhere.bin");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_FALSE(other.requests()[0].authorization.has_value());
}

TEST_F(HFTreeListerTest, RepeatingCursorEndsTheListingWithAWarning) {
    const std::string self = hub.baseURL() + LocalHub::treePath(listedRepo, "main");
    answerRoot(R"([{"type":"file","path":"a.bin","size":3}])", {{"Link", "<" + self + ">; rel=\"next\""}});
    testing::internal::CaptureStderr();
    auto files = list();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(files, (std::vector<RemoteFile>{{"a.bin", 3, std::nullopt}}));
    EXPECT_NE(log.find("Pagination cursor for repo root repeats " + self + "; stopping after 1 page(s)."),
              std::string::npos)
        << log;
}

TEST_F(HFTreeListerTest, ReadsEntriesDefensively) {
    answerRoot(R"([
        {"type":"file","path":"no-size.bin"},
        {"type":"file","path":"float-size.bin","size":1.5},
        {"type":"file","path":"negative.bin","size":-7},
        {"type":"file","path":"lfs-null.bin","size":4,"lfs":null,"oid":"g"},
        {"type":"file","path":"lfs.bin","size":4,"lfs":{"oid":"s"},"oid":"g"},
        {"type":"file","path":"git.bin","size":4,"oid":"g"},
        {"type":"File","path":"capital.bin"},
        {"type":"symlink","path":"link"},
        {"path":"untyped"},
        {"type":"file"},
        {"type":"file","path":7}
    ])");
    const std::vector<RemoteFile> expected = {
        {"no-size.bin", -1, std::nullopt},
        {"float-size.bin", -1, std::nullopt},
        {"negative.bin", -1, std::nullopt},
        {"lfs-null.bin", 4, std::nullopt},
        {"lfs.bin", 4, RemoteFile::ContentID::lfsSHA256("s")},
        {"git.bin", 4, RemoteFile::ContentID::gitBlobSHA1("g")},
    };
    EXPECT_EQ(list(), expected);
}

TEST_F(HFTreeListerTest, BadAnswersFailTheWholeListing) {
    hub.addFile(listedRepo, "a/x.bin", "x");
    hub.addFile(listedRepo, "b.bin", "b");
    hub.setPageSize(1);
    // The second page is rate limited: the first page's entries are not returned.
    hub.script(LocalHub::treePath(listedRepo, "main"), {Fault{}, Fault{.status = 503}});
    try {
        list();
        FAIL();
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.kind(), DownloadError::Case::rateLimited);
        EXPECT_EQ(error.message(), "Rate limited while listing files (HTTP 503)");
    }
    hub.script(LocalHub::treePath(listedRepo, "main", "a"), {Fault{.status = 429}});
    try {
        list("a");
        FAIL();
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.message(), "Rate limited while listing files in a (HTTP 429)");
    }
    hub.setPageSize(0);

    answerRoot(R"({"error":"Repository not found"})");
    EXPECT_EQ(failureOf([&] { list(); }), DownloadError::Case::invalidResponse);
    answerRoot(R"([{"type":"file","path":"a"}, 3])");
    EXPECT_EQ(failureOf([&] { list(); }), DownloadError::Case::invalidResponse);
    hub.script(
        LocalHub::treePath(listedRepo, "main"),
        {Fault{.status = 200, .body = "<!DOCTYPE html><title>Busy</title>", .contentType = "text/html"}});
    EXPECT_EQ(failureOf([&] { list(); }), DownloadError::Case::htmlErrorResponse);
    answerRoot("[{\"type\":");
    EXPECT_THROW(list(), nlohmann::json::exception);
}

// The hub answers 404 with its JSON error object: not a hub fault but a repository or folder it lacks.
TEST_F(HFTreeListerTest, AMissingRepositoryOrFolderIsNamedAsNotFound) {
    hub.addFile(listedRepo, "a/x.bin", "x");
    const struct {
        std::string repo;
        std::string folder;
        std::string message;
    } cases[] = {
        {"nobody/none", "", "Model file not found: nobody/none/tree/main"},
        {listedRepo, "v9", "Model file not found: owner/model/tree/main/v9"},
    };
    for (const auto &c : cases) {
        try {
            HFTreeLister::listTree(
                c.repo, "main", c.folder, [](const std::string &, bool) { return true; },
                HFTreeLister::fetch(HFClient::session(), {}));
            ADD_FAILURE() << c.message;
        } catch (const DownloadError &error) {
            EXPECT_EQ(error.kind(), DownloadError::Case::modelNotFound) << c.message;
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

// Every other refusal names what the hub answered: its status and, when the body has one, its words;
// never "invalid response". A 5xx stays retryable, a 4xx does not.
TEST_F(HFTreeListerTest, ARefusedListingNamesTheHubsAnswer) {
    const struct {
        int status;
        std::string body;
        std::string message;
        bool retryable;
    } cases[] = {
        {401, R"({"error":"Access to model o/r is restricted."})",
         "Failed to download the file list owner/model/tree/main: the hub answered HTTP 401 (Access to model "
         "o/r is restricted.)",
         false},
        {403, R"({"error":"Forbidden"})",
         "Failed to download the file list owner/model/tree/main: the hub answered HTTP 403 (Forbidden)", false},
        {500, "Internal Server Error",
         "Failed to download the file list owner/model/tree/main: the hub answered HTTP 500", true},
        {502, R"({"message":"Bad gateway"})",
         "Failed to download the file list owner/model/tree/main: the hub answered HTTP 502 (Bad gateway)",
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        hub.script(LocalHub::treePath(listedRepo, "main"),
                   {Fault{.status = c.status, .body = c.body, .contentType = "application/json"}});
        try {
            list();
            ADD_FAILURE() << "listed";
        } catch (const DownloadError &error) {
            EXPECT_EQ(error.kind(), DownloadError::Case::downloadFailed);
            EXPECT_EQ(std::string(error.what()), c.message);
            EXPECT_EQ(RetryPolicy::isRetryable(std::current_exception()), c.retryable);
        }
    }
}

TEST_F(HFTreeListerTest, EmptyPageWithNextLinkKeepsPaging) {
    const std::string next = hub.baseURL() + LocalHub::treePath(listedRepo, "main") + "?cursor=0";
    hub.addFile(listedRepo, "late.bin", "z");
    answerRoot("[]", {{"Link", "<" + next + ">; rel=\"next\""}});
    auto files = list();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "late.bin");
}

TEST_F(HFTreeListerTest, EntriesThatWouldLeaveTheFolderAreRefused) {
    for (const std::string bad :
         {"../escape.bin", "/etc/passwd", "a\\\\b.bin", "a/../../b", "a//b", "./a", "", "a\\u0000b"}) {
        answerRoot(R"([{"type":"file","path":")" + bad + R"(","size":1}])");
        EXPECT_EQ(failureOf([&] { list(); }), DownloadError::Case::invalidResponse) << bad;
    }
    // Inside a sub-folder listing only entries below that folder are accepted; a folder naming
    // itself would recurse for ever.
    for (const std::string bad : {"other/x.bin", "sub", "subx/y.bin"}) {
        hub.script(LocalHub::treePath(listedRepo, "main", "sub"),
                   {Fault{.body = R"([{"type":"directory","path":")" + bad + R"("}])",
                          .contentType = "application/json"}});
        EXPECT_EQ(failureOf([&] { list("sub"); }), DownloadError::Case::invalidResponse) << bad;
    }
}

TEST(HFTreeListerDepthTest, DeeplyNestedFoldersDoNotExhaustTheStack) {
    // Each folder holds one sub-folder, 800 levels down, the last one a file; the walk runs on a
    // thread with a 256 KiB stack, far less than one frame per level would need.
    constexpr int depth = 800;
    HFTreeLister::Fetch fetch = [](const std::string &url) {
        const auto at = url.find("/tree/main");
        std::string folder = url.substr(at + std::string("/tree/main").size());
        if (!folder.empty())
            folder.erase(0, 1);
        const auto levels = static_cast<int>(std::count(folder.begin(), folder.end(), '/')) + !folder.empty();
        const std::string child = folder.empty() ? "a" : folder + "/a";
        const std::string body = levels < depth ? R"([{"type":"directory","path":")" + child + R"("}])"
                                                : R"([{"type":"file","path":")" + child + R"(","size":3}])";
        platform::net::HttpResponseHead head;
        head.statusCode = 200;
        head.url = url;
        return std::make_pair(std::vector<std::uint8_t>(body.begin(), body.end()), head);
    };
    struct Walk {
        HFTreeLister::Fetch *fetch;
        std::vector<RemoteFile> files;
        std::string failure;
    } walk{&fetch, {}, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void *argument) -> void * {
                      auto &walk = *static_cast<Walk *>(argument);
                      try {
                          walk.files = HFTreeLister::listTree(
                              listedRepo, "main", "", [](const std::string &, bool) { return true; },
                              *walk.fetch);
                      } catch (const std::exception &error) {
                          walk.failure = error.what();
                      }
                      return nullptr;
                  },
                  &walk),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(walk.failure, "");
    ASSERT_EQ(walk.files.size(), 1u);
    EXPECT_EQ(walk.files[0].size, 3);
    EXPECT_EQ(std::count(walk.files[0].path.begin(), walk.files[0].path.end(), '/'), depth);
}

TEST_F(HFTreeListerTest, OfflineModeTouchesNoNetwork) {
    HFClient::setOfflineMode(true);
    try {
        list();
        FAIL();
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.kind(), DownloadError::Case::networkDisabled);
        EXPECT_EQ(error.operation(), "listTree(" + LocalHub::treePath(listedRepo, "main") + ")");
    }
    HFClient::setOfflineMode(false);
    EXPECT_TRUE(hub.requests().empty());
}

} // namespace
