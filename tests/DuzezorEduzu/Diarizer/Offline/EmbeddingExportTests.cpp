#include "DuzezorEduzu/Diarizer/Offline/Core/EmbeddingExport.h"

#include "tests/support/AudioFixture.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using DuzezorEduzu::AppLogger;
using DuzezorEduzu::TimedEmbedding;

TimedEmbedding exportTimedEmbedding(int chunk, int speaker, float base) {
    TimedEmbedding timed;
    timed.chunkIndex = chunk;
    timed.speakerIndex = speaker;
    timed.startFrame = 10 + chunk;
    timed.endFrame = 500 + chunk;
    timed.frameWeights.assign(589, 1.0f);
    timed.startTime = chunk * 1.5 + 0.25;
    timed.endTime = chunk * 1.5 + 9.75;
    for (int i = 0; i < 256; ++i)
        timed.embedding256.push_back(base + 0.1f * static_cast<float>(i % 7));
    for (int i = 0; i < 128; ++i)
        timed.rho128.push_back(static_cast<double>(base) - 0.5 * i);
    return timed;
}

std::string readExportFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t exportFolderEntries(const fs::path &folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class EmbeddingExportTest : public ::testing::Test {
protected:
    testsupport::AudioFixtureFolder folder;
    AppLogger logger{"OfflineDiarizer"};
    std::vector<TimedEmbedding> three{exportTimedEmbedding(0, 0, 1.0f), exportTimedEmbedding(0, 1, -2.0f),
                                      exportTimedEmbedding(1, 0, 0.5f)};
};

TEST_F(EmbeddingExportTest, WritesCompactRecordsInOrderWithTheirClusters) {
    const std::string path = (folder.path() / "embeddings.json").string();
    test_support::LogCapture log("OfflineDiarizer");
    DuzezorEduzu::exportEmbeddings(three, {1, 0, 1}, path, logger);

    const std::string text = readExportFile(path);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_EQ(text.rfind("[{\"chunkIndex\":0,\"speakerIndex\":0,\"startFrame\":10,\"endFrame\":500,"
                         "\"startTime\":0.25,\"endTime\":9.75,\"embedding256\":[1.0,1.1,",
                         0),
              0u)
        << text.substr(0, 200);
    const nlohmann::json document = nlohmann::json::parse(text);
    ASSERT_EQ(document.size(), 3u);
    std::vector<int> clusters;
    for (const auto &record : document) {
        EXPECT_EQ(record.size(), 9u);
        EXPECT_EQ(record["embedding256"].size(), 256u);
        EXPECT_EQ(record["rho128"].size(), 128u);
        clusters.push_back(record["cluster"].get<int>());
    }
    EXPECT_EQ(clusters, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(document[2]["chunkIndex"], 1);
    EXPECT_EQ(document[1]["rho128"][1].get<double>(), -2.5);
    EXPECT_TRUE(log.has("Exported 3 embeddings to " + path));
    EXPECT_EQ(exportFolderEntries(folder.path()), 1u);

    // Short assignment lists give -1; a second export replaces the first document whole.
    DuzezorEduzu::exportEmbeddings(three, {-2}, path, logger);
    const nlohmann::json second = nlohmann::json::parse(readExportFile(path));
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0]["cluster"], -2);
    EXPECT_EQ(second[1]["cluster"], -1);
    EXPECT_EQ(second[2]["cluster"], -1);
    EXPECT_EQ(exportFolderEntries(folder.path()), 1u);
}

TEST_F(EmbeddingExportTest, NonFiniteValuesFailAndKeepThePreviousExport) {
    const std::string path = (folder.path() / "embeddings.json").string();
    DuzezorEduzu::exportEmbeddings(three, {0, 1, 0}, path, logger);
    const std::string before = readExportFile(path);

    struct ExportBreak {
        const char *name;
        void (*apply)(TimedEmbedding &);
    };
    const ExportBreak breaks[] = {
        {"NaN embedding", [](TimedEmbedding &t) { t.embedding256[3] = std::nanf(""); }},
        {"infinite rho", [](TimedEmbedding &t) { t.rho128[0] = std::numeric_limits<double>::infinity(); }},
        {"NaN start", [](TimedEmbedding &t) { t.startTime = std::nan(""); }},
    };
    for (const ExportBreak &broken : breaks) {
        SCOPED_TRACE(broken.name);
        std::vector<TimedEmbedding> embeddings = three;
        broken.apply(embeddings[1]);
        EXPECT_ANY_THROW(DuzezorEduzu::exportEmbeddings(embeddings, {0, 1, 0}, path, logger));
        EXPECT_EQ(readExportFile(path), before);
        EXPECT_EQ(exportFolderEntries(folder.path()), 1u);
    }
}

TEST_F(EmbeddingExportTest, EmptyListAndMissingFolder) {
    const std::string path = (folder.path() / "none.json").string();
    DuzezorEduzu::exportEmbeddings({}, {}, path, logger);
    EXPECT_EQ(readExportFile(path), "[]");

    const std::string missing = (folder.path() / "absent" / "embeddings.json").string();
    EXPECT_THROW(DuzezorEduzu::exportEmbeddings(three, {0, 0, 0}, missing, logger), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(folder.path() / "absent"));

    // The system would read the name only up to the NUL and write "cut" instead.
    const std::string withNul = (folder.path() / "cut").string() + std::string(1, '\0') + ".json";
    EXPECT_THROW(DuzezorEduzu::exportEmbeddings(three, {0, 0, 0}, withNul, logger), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(folder.path() / "cut"));
}

} // namespace
