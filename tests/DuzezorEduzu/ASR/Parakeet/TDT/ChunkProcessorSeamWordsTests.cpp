#include "tests/DuzezorEduzu/ASR/Parakeet/TDT/ChunkProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace DuzezorEduzu {
namespace {

using ChunkProcessorTestSupport::chunkTokens;
using ChunkProcessorTestSupport::IdFrame;
using ChunkProcessorTestSupport::processorOver;
const std::string &seamMarker = ChunkProcessorTestSupport::wordStart;

Vocabulary seamVocabulary() {
    return {{1, seamMarker + "the"},
            {2, seamMarker + "The"},
            {3, seamMarker + "THE"},
            {4, "."},
            {5, seamMarker + "3"},
            {6, "m"},
            {7, "M"},
            {8, seamMarker + "cat"},
            {9, seamMarker + ","},
            {10, seamMarker + "dog"},
            {11, seamMarker + "\xC3\x89t\xC3\xA9"},
            {12, seamMarker + "e\xCC\x81t\xC3\xA9"},
            {13, " Dog"}};
}

TEST(ChunkProcessorSeamWordsTest, CollapsesCaseVariantsAtSeams) {
    struct Case {
        const char *name;
        std::vector<IdFrame> tokens;
        std::vector<IdFrame> expected;
    };
    const std::vector<Case> cases = {
        {"the then The: The goes", {{1, 10}, {2, 20}, {8, 22}}, {{1, 10}, {8, 22}}},
        {"The then the: the stays", {{2, 10}, {1, 20}, {8, 22}}, {{1, 20}, {8, 22}}},
        {"exact repeats stay", {{1, 10}, {1, 20}}, {{1, 10}, {1, 20}}},
        {"a full stop ends the first word's sentence",
         {{1, 10}, {4, 11}, {2, 20}},
         {{1, 10}, {4, 11}, {2, 20}}},
        {"26 frames apart is too far", {{1, 10}, {2, 36}}, {{1, 10}, {2, 36}}},
        {"25 frames apart is close enough", {{1, 10}, {2, 35}}, {{1, 10}}},
        {"a later word starting with a digit stays",
         {{5, 10}, {6, 11}, {5, 20}, {7, 21}},
         {{5, 10}, {6, 11}, {5, 20}, {7, 21}}},
        {"the, The, THE: both capitals go", {{1, 10}, {2, 15}, {3, 20}}, {{1, 10}}},
        {"a punctuation-only word separates the pair",
         {{1, 10}, {9, 11}, {2, 12}},
         {{1, 10}, {9, 11}, {2, 12}}},
        {"a space also starts a word", {{10, 10}, {13, 14}}, {{10, 10}}},
        {"letters beyond ASCII, composed or not", {{11, 10}, {12, 14}}, {{12, 14}}},
        {"one token", {{2, 10}}, {{2, 10}}},
    };
    const ChunkProcessor processor = processorOver({});
    for (const Case &c : cases)
        EXPECT_EQ(processor.collapseSeamWordDuplicates(chunkTokens(c.tokens), seamVocabulary()),
                  chunkTokens(c.expected))
            << c.name;
    const auto unchanged = chunkTokens({{1, 10}, {2, 20}});
    EXPECT_EQ(processor.collapseSeamWordDuplicates(unchanged, {}), unchanged);
}

} // namespace
} // namespace DuzezorEduzu
