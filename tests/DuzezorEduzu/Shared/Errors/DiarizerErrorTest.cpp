#include "DuzezorEduzu/Shared/Errors/DiarizerError.h"
#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryError.h"

#include <gtest/gtest.h>

#include <unordered_set>

using DuzezorEduzu::DiarizerError;
using DuzezorEduzu::ANEMemoryUtils::ANEMemoryError;

TEST(DiarizerErrorTest, Descriptions) {
    const std::pair<DiarizerError, const char *> cases[] = {
        {DiarizerError::processingFailed("model returned nothing"),
         "Processing failed: model returned nothing"},
        {DiarizerError::notInitialized(), "Diarization system not initialized. Call initialize() first."},
        {DiarizerError::modelDownloadFailed(), "Failed to download required models."},
        {DiarizerError::modelCompilationFailed(), "Failed to compile CoreML models."},
        {DiarizerError::embeddingExtractionFailed(), "Failed to extract speaker embedding from audio."},
        {DiarizerError::invalidAudioData(), "Invalid audio data provided."},
        {DiarizerError::memoryAllocationFailed(), "Failed to allocate ANE-aligned memory."},
        {DiarizerError::invalidArrayBounds(), "Array bounds exceeded for zero-copy view."},
    };
    for (const auto &[error, text] : cases)
        EXPECT_STREQ(error.what(), text);
    EXPECT_EQ(DiarizerError::processingFailed("x").message(), "x");
    EXPECT_FALSE(DiarizerError::processingFailed("x") == DiarizerError::processingFailed("y"));
}

TEST(DiarizerErrorTest, ANEMemoryErrorIsEquatableAndHashableByCase) {
    EXPECT_EQ(ANEMemoryError::invalidShape(), ANEMemoryError(ANEMemoryError::Case::invalidShape));
    EXPECT_FALSE(ANEMemoryError::invalidShape() == ANEMemoryError::allocationFailed());
    std::unordered_set<ANEMemoryError> set = {
        ANEMemoryError::allocationFailed(), ANEMemoryError::invalidShape(),
        ANEMemoryError::unsupportedDataType(), ANEMemoryError::invalidShape()};
    EXPECT_EQ(set.size(), 3u);
}
