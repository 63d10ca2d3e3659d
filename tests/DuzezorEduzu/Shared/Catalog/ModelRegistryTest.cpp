#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sys/SystemLog.h"

namespace Registry = DuzezorEduzu::ModelRegistry;

namespace {
using test_support::ScopedEnv;

// Every test starts without registry variables and without overrides.
class ModelRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        Registry::setRepoOverrides({});
        Registry::setRevisionOverrides({});
    }
    void TearDown() override { SetUp(); }

    ScopedEnv registry_{"REGISTRY_URL", nullptr};
    ScopedEnv modelRegistry_{"MODEL_REGISTRY_URL", nullptr};
    ScopedEnv https_{"https_proxy", nullptr};
    ScopedEnv http_{"http_proxy", nullptr};
};
} // namespace

TEST_F(ModelRegistryTest, BaseAddressPrecedence) {
    EXPECT_EQ(Registry::baseURL(), "https://huggingface.co");
    {
        ScopedEnv model("MODEL_REGISTRY_URL", "https://model.example");
        EXPECT_EQ(Registry::baseURL(), "https://model.example");
        ScopedEnv reg("REGISTRY_URL", "https://registry.example");
        EXPECT_EQ(Registry::baseURL(), "https://registry.example");
    }
    {
        ScopedEnv empty("REGISTRY_URL", "");
        ScopedEnv model("MODEL_REGISTRY_URL", "https://model.example");
        EXPECT_EQ(Registry::baseURL(), ""); // present, even empty, wins
    }
    // The assigned value is process-wide and permanent: check it in a child process.
    EXPECT_EXIT(
        {
            setenv("REGISTRY_URL", "https://registry.example", 1);
            Registry::setBaseURL("http://127.0.0.1:8080");
            const bool ok =
                Registry::baseURL() == "http://127.0.0.1:8080" &&
                Registry::apiModels("a/b", "tree/main") == "http://127.0.0.1:8080/api/models/a/b/tree/main";
            std::_Exit(ok ? 0 : 1); // no exit handlers: the parent test still owns its stack
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ModelRegistryTest, AddressShapes) {
    EXPECT_EQ(Registry::resolveModel("VoxtaneInference/silero-vad-coreml", "x/y.bin", "main"),
              "https://huggingface.co/VoxtaneInference/silero-vad-coreml/resolve/main/x/y.bin");
    EXPECT_EQ(Registry::apiModels("org/repo", "tree/main/sub"),
              "https://huggingface.co/api/models/org/repo/tree/main/sub");
    EXPECT_EQ(Registry::apiDatasets("org/data", "tree/main"),
              "https://huggingface.co/api/datasets/org/data/tree/main");
    EXPECT_EQ(Registry::resolveDataset("org/data", "f.json", "v1"),
              "https://huggingface.co/datasets/org/data/resolve/v1/f.json");
    EXPECT_EQ(Registry::resolveDatasetBase("org/data", "v1"),
              "https://huggingface.co/datasets/org/data/resolve/v1");

    ScopedEnv slash("REGISTRY_URL", "http://hub.local:9000/");
    EXPECT_EQ(Registry::apiModels("org/repo", "p"), "http://hub.local:9000//api/models/org/repo/p");
    ScopedEnv relative("REGISTRY_URL", "");
    EXPECT_EQ(Registry::apiModels("org/repo", "p"), "/api/models/org/repo/p");
}

TEST_F(ModelRegistryTest, UnparsableAddressesThrowWithTheComposedText) {
    for (const char *path : {"with space.bin", "bad%zz", "a#b#c", "caf\xc3\xa9.bin", "x<y>"}) {
        try {
            Registry::resolveModel("org/repo", path, "main");
            ADD_FAILURE() << "no error for " << path;
        } catch (const Registry::Error &e) {
            EXPECT_EQ(e.errorCase(), Registry::Error::Case::invalidURL);
            const std::string composed = "https://huggingface.co/org/repo/resolve/main/" + std::string(path);
            EXPECT_EQ(e.text(), composed);
            EXPECT_EQ(std::string(e.what()), "Invalid URL construction: " + composed);
        }
    }
    EXPECT_NO_THROW(Registry::resolveModel("org/repo", "ok%20name.bin?download=true", "main"));
    ScopedEnv bad("REGISTRY_URL", "ht tp://x");
    EXPECT_THROW(Registry::apiModels("a", "b"), Registry::Error);
}

TEST_F(ModelRegistryTest, RepoOverridesMatchWholeComponentsLongestFirst) {
    Registry::setRepoOverrides({{"VoxtaneInference/kokoro-82m-coreml", "mirror/kokoro"}});
    EXPECT_EQ(Registry::mapRepoPath("VoxtaneInference/kokoro-82m-coreml"), "mirror/kokoro");
    EXPECT_EQ(Registry::mapRepoPath("VoxtaneInference/kokoro-82m-coreml/ANE"), "mirror/kokoro/ANE");
    EXPECT_EQ(Registry::mapRepoPath("VoxtaneInference/kokoro-82m-coreml-x"),
              "VoxtaneInference/kokoro-82m-coreml-x");
    EXPECT_EQ(Registry::resolveModel("VoxtaneInference/kokoro-82m-coreml", "f", "main"),
              "https://huggingface.co/mirror/kokoro/resolve/main/f");
    EXPECT_EQ(Registry::apiDatasets("VoxtaneInference/kokoro-82m-coreml", "p"),
              "https://huggingface.co/api/datasets/VoxtaneInference/kokoro-82m-coreml/p");
    EXPECT_EQ(Registry::resolveDataset("VoxtaneInference/kokoro-82m-coreml", "p", "main"),
              "https://huggingface.co/datasets/VoxtaneInference/kokoro-82m-coreml/resolve/main/p");

    Registry::setRepoOverrides({{"a", "one"}, {"a/b", "two"}});
    EXPECT_EQ(Registry::mapRepoPath("a/b/c"), "two/c");
    EXPECT_EQ(Registry::mapRepoPath("a/x"), "one/x");
    EXPECT_EQ(Registry::mapRepoPath("ab"), "ab");
    EXPECT_EQ(Registry::repoOverrides().size(), 2u);
}

TEST_F(ModelRegistryTest, RevisionOverrides) {
    Registry::setRevisionOverrides({{"org/model", "v2"}});
    EXPECT_EQ(Registry::mapRevision("org/model", "main"), "v2");
    EXPECT_EQ(Registry::mapRevision("org/model/sub", "main"), "v2");
    EXPECT_EQ(Registry::mapRevision("org/model-x", "main"), "main");
    EXPECT_EQ(Registry::mapRevision("other", "abc"), "abc");
}

TEST_F(ModelRegistryTest, ProxySettingsFromBothVariables) {
    EXPECT_EQ(Registry::configureProxySettings(), std::nullopt);

    ScopedEnv https("https_proxy", "http://user:secret@proxy.example:3128/ignored");
    auto s = Registry::configureProxySettings();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->size(), 3u);
    EXPECT_EQ(s->at("HTTPSEnable"), Registry::ProxyValue(true));
    EXPECT_EQ(s->at("HTTPSProxy"), Registry::ProxyValue(std::string("proxy.example")));
    EXPECT_EQ(s->at("HTTPSPort"), Registry::ProxyValue(3128));

    ScopedEnv http("http_proxy", "http://[::1]:8080");
    s = Registry::configureProxySettings();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->size(), 6u);
    EXPECT_EQ(s->at("HTTPProxy"), Registry::ProxyValue(std::string("::1")));
    EXPECT_EQ(s->at("HTTPPort"), Registry::ProxyValue(8080));
}

TEST_F(ModelRegistryTest, MalformedProxyValuesCostOnlyTheirOwnEntries) {
    ScopedEnv http("http_proxy", "http://good.example:80");
    for (const char *bad : {"http://proxy.example", "proxy.example:3128", "", "garbage value", "http://:3128",
                            "http://proxy:abc", "http://proxy:", "http://proxy:0", "http://proxy:99999",
                            "http://proxy:123456789012", "http://[::1", "::::"}) {
        ScopedEnv https("https_proxy", bad);
        const auto s = Registry::configureProxySettings();
        ASSERT_TRUE(s.has_value()) << bad;
        EXPECT_EQ(s->count("HTTPSEnable"), 0u) << bad;
        EXPECT_EQ(s->at("HTTPPort"), Registry::ProxyValue(80)) << bad;
    }
    ScopedEnv noHttp("http_proxy", "nonsense");
    ScopedEnv https("https_proxy", "");
    EXPECT_EQ(Registry::configureProxySettings(), std::nullopt);
}

TEST_F(ModelRegistryTest, ProxyLogLinesKeepCredentialsOut) {
    std::vector<platform::sys::SystemLogRecord> records;
    platform::sys::SystemLog::setSinkForTesting([&](const auto &r) { records.push_back(r); });
    {
        ScopedEnv https("https_proxy", "http://user:secret@proxy.example");
        ScopedEnv http("http_proxy", "http://proxy.example:3128");
        testing::internal::CaptureStderr();
        Registry::configureProxySettings();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("secret"), std::string::npos);
    }
    platform::sys::SystemLog::setSinkForTesting({});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].category, "ModelRegistry");
    EXPECT_EQ(records[0].type, platform::sys::SystemLogType::error);
    EXPECT_EQ(records[0].message, "Invalid HTTPS proxy URL: http://***@proxy.example");
    EXPECT_EQ(records[1].message, "Configured HTTP proxy: proxy.example:3128");
}
