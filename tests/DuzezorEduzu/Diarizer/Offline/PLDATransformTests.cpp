#include "DuzezorEduzu/Diarizer/Offline/Clustering/PLDATransform.h"

#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PldaRhoModelFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stop_token>
#include <string>
#include <vector>

namespace {

using DuzezorEduzu::OfflineDiarizationError;
using DuzezorEduzu::PLDATransform;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArrayDataType;

const std::string pldaWarmupKey = "offline_plda_warmup_embedding_256";

// Distinct, exactly representable values per row and column.
std::vector<std::vector<float>> pldaEmbeddings(std::size_t count) {
    std::vector<std::vector<float>> rows(count, std::vector<float>(256));
    for (std::size_t r = 0; r < count; ++r)
        for (std::size_t i = 0; i < 256; ++i)
            rows[r][i] = static_cast<float>((static_cast<int>(r * 7 + i) % 23) - 11) / 8.0f;
    return rows;
}

class PLDATransformTest : public ::testing::Test {
protected:
    PLDATransform transformFor(const testsupport::PldaRhoModelDescription &description = {}) {
        return PLDATransform(MLModel::load(testsupport::writePldaRhoModel(folder.path(), description)),
                             std::vector<double>(128, 0.5));
    }
    // Marks the pooled warm-up input, so a warm-up shows up as zeros in it.
    static std::shared_ptr<platform::coreml::MLMultiArray> markWarmupBuffer(const PLDATransform &plda) {
        auto buffer =
            plda.memoryOptimizer->getPooledBuffer(pldaWarmupKey, {1, 256}, MLMultiArrayDataType::Float32);
        for (int64_t i = 0; i < 256; ++i)
            buffer->setValue(i, 7.0);
        return buffer.array();
    }
    static void expectRows(const std::vector<std::vector<double>> &rows,
                           const std::vector<std::vector<float>> &embeddings) {
        ASSERT_EQ(rows.size(), embeddings.size());
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const auto expected = testsupport::pldaRhoReference(embeddings[r]);
            ASSERT_EQ(rows[r].size(), 128u);
            for (std::size_t j = 0; j < 128; ++j)
                ASSERT_NEAR(rows[r][j], expected[j], 1e-5) << "row " << r << " column " << j;
        }
    }

    testsupport::AudioFixtureFolder folder;
};

TEST_F(PLDATransformTest, BatchesOfAnySizeComeBackInOrderAfterAWarmup) {
    const auto plda = transformFor();
    EXPECT_EQ(plda.embeddingDimension, 256);
    EXPECT_EQ(plda.rhoDimension, 128);
    EXPECT_EQ(plda.maxBatchSize, 32);
    EXPECT_EQ(plda.phiParameters(), std::vector<double>(128, 0.5));

    auto buffer = markWarmupBuffer(plda);
    EXPECT_TRUE(plda.transform(std::vector<std::vector<float>>{}, {}).empty());
    EXPECT_EQ(buffer->value(0), 7.0) << "no warm-up for an empty call";

    // The model refuses more than 32 rows, so 33 and 64 only pass when cut into batches.
    for (std::size_t count : {1u, 32u, 33u, 64u}) {
        SCOPED_TRACE(count);
        buffer = markWarmupBuffer(plda);
        const auto embeddings = pldaEmbeddings(count);
        expectRows(plda.transform(embeddings, {}), embeddings);
        EXPECT_EQ(buffer->value(0), 0.0) << "every non-empty call warms up";
        EXPECT_EQ(buffer->value(255), 0.0);
    }
    const auto single = pldaEmbeddings(1);
    expectRows({plda.transform(single.front(), {})}, single);
}

TEST_F(PLDATransformTest, AWrongEmbeddingSizeFailsBeforeTheModelRuns) {
    const auto plda = transformFor();
    auto buffer = markWarmupBuffer(plda);
    auto embeddings = pldaEmbeddings(40);
    embeddings[35].pop_back();
    try {
        plda.transform(embeddings, {});
        FAIL() << "expected a failure";
    } catch (const OfflineDiarizationError &error) {
        EXPECT_EQ(error.errorCase(), OfflineDiarizationError::Case::invalidConfiguration);
        EXPECT_STREQ(error.what(), "Invalid configuration: Expected 256-dim embeddings, got 255");
    }
    EXPECT_EQ(buffer->value(0), 7.0) << "the warm-up did not run";
    try {
        plda.transform(embeddings[35], {});
        FAIL() << "expected a failure";
    } catch (const OfflineDiarizationError &error) {
        EXPECT_STREQ(error.what(), "Invalid configuration: Expected 256-dim embedding, got 255");
    }
}

TEST_F(PLDATransformTest, AFailedWarmupIsLoggedAndTheResultStaysComplete) {
    testsupport::PldaRhoModelDescription twoRowsOrMore;
    twoRowsOrMore.minRows = 2;
    const auto plda = transformFor(twoRowsOrMore);
    test_support::LogCapture log("OfflinePLDA");
    const auto embeddings = pldaEmbeddings(34); // batches of 32 and 2 rows
    expectRows(plda.transform(embeddings, {}), embeddings);
    const auto lines = log.startingWith("PLDA warmup skipped due to error: ");
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(PLDATransformTest, AModelWithoutRhoFailsTheCall) {
    testsupport::PldaRhoModelDescription renamed;
    renamed.outputName = "rho_out";
    const auto plda = transformFor(renamed);
    try {
        plda.transform(pldaEmbeddings(3), {});
        FAIL() << "expected a failure";
    } catch (const OfflineDiarizationError &error) {
        EXPECT_EQ(error.errorCase(), OfflineDiarizationError::Case::processingFailed);
        EXPECT_STREQ(error.what(), "Processing failed: PldaRho model did not produce rho output");
    }
}

TEST_F(PLDATransformTest, CancellationStopsBeforeTheNextBatch) {
    const auto plda = transformFor();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(plda.transform(pldaEmbeddings(2), stop.get_token()), DuzezorEduzu::CancellationError);
}

TEST(PLDATransformScoreTest, CosineOfRhoVectors) {
    const PLDATransform plda(nullptr, {});
    std::vector<double> a(128), b(128);
    for (int i = 0; i < 128; ++i) {
        a[static_cast<std::size_t>(i)] = i % 5 - 2.0;
        b[static_cast<std::size_t>(i)] = -(i % 5 - 2.0);
    }
    EXPECT_NEAR(plda.score(a, a), 1.0, 1e-12);
    EXPECT_NEAR(plda.score(a, b), -1.0, 1e-12);
    EXPECT_EQ(plda.score(std::vector<double>(128, 0.0), std::vector<double>(128, 0.0)), 0.0);
    EXPECT_EQ(plda.score(std::vector<double>(127, 1.0), std::vector<double>(127, 1.0)), 0.0);
    EXPECT_EQ(plda.score(a, std::vector<double>(129, 1.0)), 0.0);
}

TEST(PLDATransformScoreTest, WithoutAModelTheTransformSaysSo) {
    const PLDATransform plda(nullptr, {});
    EXPECT_THROW(plda.transform(pldaEmbeddings(1), {}), OfflineDiarizationError);
}

} // namespace
