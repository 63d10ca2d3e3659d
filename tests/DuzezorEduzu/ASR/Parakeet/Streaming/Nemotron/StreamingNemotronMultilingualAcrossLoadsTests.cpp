// What a multilingual recogniser keeps across a load, a reload or an attach to shared models: the stored
// language, forced prefix and vocabulary steer the new set; a stream that the earlier set decoded does
// not go on with the new one; the last finish gives its text and timings together.
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualPipelineFixture.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using DuzezorEduzu::ASRError;
using DuzezorEduzu::CustomVocabularyTerm;
using Manager = DuzezorEduzu::StreamingNemotronMultilingualAsrManager;
using Access = DuzezorEduzu::StreamingNemotronMultilingualAsrManagerTestAccess;
using pipelinefixture::FolderSpec;
using pipelinefixture::kChunkSamples;
using pipelinefixture::MultilingualPipelineTest;
using scriptkit::Code;

constexpr std::size_t C = kChunkSamples;

const scriptkit::Script acrossScript{{1, Code{{10}}}, {2, Code{{12}}}, {3, Code{{14}}}};

// The bare decoder lets the forced prefix seed; decoder_joint decodes.
FolderSpec acrossFolder(std::vector<std::vector<int>> codes) {
    return {{std::move(codes)}, acrossScript, {"decoder", "decoder_joint"}};
}

std::vector<float> acrossZeros(std::size_t n) {
    return std::vector<float>(n, 0.0f);
}

std::string acrossFailure(const std::function<void()> &run) {
    try {
        run();
    } catch (const std::exception &error) {
        return error.what();
    }
    return "";
}

class MultilingualAcrossLoadsTest : public MultilingualPipelineTest {
protected:
    fs::path folder(const FolderSpec &spec) {
        return pipelinefixture::writeFolder(root.path() / ("across" + std::to_string(folders++)), spec);
    }
    // Every way a manager gets a model set, from a folder; the second pair after an earlier set.
    struct Way {
        const char *name;
        std::function<void(Manager &, const fs::path &)> load;
        bool again;
    };
    static std::vector<Way> ways() {
        const auto load = [](Manager &m, const fs::path &path) { m.loadModels(path); };
        const auto attach = [](Manager &m, const fs::path &path) {
            m.loadFromShared(*Manager::preloadShared(path));
        };
        return {{"loadModels", load, false},
                {"loadFromShared", attach, false},
                {"reload", load, true},
                {"re-attach", attach, true}};
    }
};

// A language and forced prefix set before a load hold after it: the encoder gets the language's prompt,
// the prediction network starts from its tag, and the detected language is the one the decoder was told.
TEST_F(MultilingualAcrossLoadsTest, TheStoredLanguageAndPrefixSteerTheLoadedSet) {
    const fs::path path = folder(acrossFolder({{0}}));
    for (const auto &way : ways()) {
        SCOPED_TRACE(way.name);
        Manager m;
        if (way.again)
            way.load(m, path);
        m.setLanguage("de");
        m.setForcedPrefix(true);
        way.load(m, path);
        EXPECT_EQ(m.promptId(), 2);
        EXPECT_EQ(Access::lastToken(m), scriptkit::kTagDe);
        EXPECT_EQ(m.detectedLanguage(), "de");
        pipelinefixture::InputRecorder recorder({"prompt_id"});
        m.process(acrossZeros(C));
        const auto calls = recorder.calls("encoder.mlmodelc");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].inputs.at("prompt_id"), std::vector<float>{2.0f});
    }
    // A bare prompt id is no stored language: a load goes back to the folder's default.
    Manager m;
    m.loadModels(path);
    m.setPromptId(7);
    m.loadModels(path);
    EXPECT_EQ(m.promptId(), 101);
}

// A vocabulary set before any load, or in force before another one, is applied by every load the same way.
TEST_F(MultilingualAcrossLoadsTest, TheStoredVocabularyIsBiasedByEveryLoad) {
    const fs::path path = folder(acrossFolder({{0}}));
    for (const auto &way : ways()) {
        SCOPED_TRACE(way.name);
        Manager m;
        if (way.again)
            way.load(m, path);
        m.setCustomVocabulary({CustomVocabularyTerm("w100")});
        way.load(m, path);
        ASSERT_NE(Access::bias(m), nullptr);
        std::set<std::int64_t> ids;
        for (const auto &candidate : Access::bias(m)->candidates())
            ids.insert(candidate.tokenId);
        EXPECT_EQ(ids, (std::set<std::int64_t>{10, 100})); // "▁w10" and "▁w100" begin the term
    }
    // An attach to a set that cannot bias says so, as a load does.
    FolderSpec argmaxSpec = acrossFolder({{0}});
    argmaxSpec.models = {"decoder_joint_argmax"};
    const fs::path argmaxOnly = folder(argmaxSpec);
    Manager m;
    m.setCustomVocabulary({CustomVocabularyTerm("w100")});
    test_support::LogCapture log("NemotronMultilingualStreaming");
    m.loadFromShared(*Manager::preloadShared(argmaxOnly));
    EXPECT_EQ(Access::bias(m), nullptr);
    EXPECT_TRUE(log.contains("Custom vocabulary requires a logits-producing step decoder"));
}

// A callback that starts over on the last partial of a finish does not take that finish's timings away.
TEST_F(MultilingualAcrossLoadsTest, FinishWithTimingsTakesBothBeforeTheCallbacksRun) {
    auto m = load(acrossFolder({{0, 0, 1}}));
    m->process(acrossZeros(C / 2));
    m->setPartialCallback([&](const std::string &) { m->reset(); });
    const auto result = m->finishWithTokenTimings();
    EXPECT_EQ(result.text, "w10");
    ASSERT_EQ(result.timings.size(), 1u);
    EXPECT_EQ(result.timings[0].tokenId, 10);
    EXPECT_DOUBLE_EQ(result.timings[0].startTime, 0.16);
}

// A stream is decoded by one model set: a load or an attach after its first chunk, from another thread
// or in between two calls, ends it with an error naming the call, until reset(). Before the first chunk,
// or after a finish, a load is simply the set the next stream uses.
TEST_F(MultilingualAcrossLoadsTest, AStreamIsNeverDecodedByTwoModelSets) {
    const fs::path first = folder(acrossFolder({{1}, {2}, {3}}));
    // The same ids spelled otherwise: a mixed stream would read the earlier set's ids with these pieces.
    const fs::path second = folder(acrossFolder({{1}, {2}, {3}}));
    {
        nlohmann::json document = nlohmann::json::object();
        for (int id = 0; id < 254; ++id)
            document[std::to_string(id)] = streamingkit::kMarker + "v" + std::to_string(id);
        document[std::to_string(scriptkit::kTagEn)] = "<en>";
        document[std::to_string(scriptkit::kTagDe)] = "<de>";
        std::ofstream(second / "tokenizer.json") << document.dump();
    }
    for (const auto &way : ways()) {
        if (way.again)
            continue;
        SCOPED_TRACE(way.name);
        const std::string refusal = std::string(way.name) + "() replaced the model set during this stream";
        // From another thread while one call decodes three chunks: the call fails after the first.
        {
            Manager m;
            m.loadModels(first);
            bool loaded = false;
            m.setPartialCallback([&](const std::string &) {
                if (std::exchange(loaded, true))
                    return;
                std::thread other([&] { way.load(m, second); });
                other.join();
            });
            EXPECT_THAT(acrossFailure([&] { m.process(acrossZeros(3 * C)); }), testing::HasSubstr(refusal));
            EXPECT_EQ(m.chunkCount(), 1);
            EXPECT_THAT(acrossFailure([&] { m.finish(); }), testing::HasSubstr(refusal));
            m.reset();
            m.process(acrossZeros(C));
            EXPECT_EQ(m.finish(), "v10");
        }
        // In between two calls of one stream.
        {
            Manager m;
            m.loadModels(first);
            m.process(acrossZeros(C));
            way.load(m, second);
            EXPECT_THAT(acrossFailure([&] { m.process(acrossZeros(C)); }), testing::HasSubstr(refusal));
            EXPECT_THAT(acrossFailure([&] { m.finish(); }), testing::HasSubstr(refusal));
        }
        // With audio waiting but no chunk decoded, and after a finish: the next stream uses the new set.
        {
            Manager m;
            m.loadModels(first);
            m.process(acrossZeros(C / 2));
            way.load(m, second);
            EXPECT_EQ(m.finish(), "v10");
            m.process(acrossZeros(C));
            EXPECT_EQ(m.finish(), "v12");
            way.load(m, first); // fresh caches: the first chunk's codes again
            m.process(acrossZeros(C));
            EXPECT_EQ(m.finish(), "w10");
        }
    }
}

} // namespace
