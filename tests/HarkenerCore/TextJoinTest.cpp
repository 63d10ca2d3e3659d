#include "HarkenerCore/TextJoin.h"

#include <gtest/gtest.h>

namespace HarkenerCore {

TEST(TextJoinTest, SeamsBetweenPieces) {
    struct Row {
        std::vector<std::string> texts;
        std::string joined;
    };
    const std::vector<Row> rows = {
        {{"Va bene.", "poi andiamo"}, "Va bene poi andiamo"},
        {{"Aspetta...", "poi andiamo"}, "Aspetta... poi andiamo"},
        {{"Il contratto", "Della parte"}, "Il contratto della parte"},
        {{"Il contratto", "Roma è"}, "Il contratto Roma è"},
        {{"Il contratto.", "Della parte"}, "Il contratto. Della parte"},
        {{"Il contratto", "DELLA parte"}, "Il contratto DELLA parte"},
        {{"  ", "", "ciao"}, "ciao"},
        {{"Vero?", "Non so"}, "Vero? Non so"},
        {{"Il termine", "È scaduto"}, "Il termine è scaduto"},
        {{"Il termine", "Perché no"}, "Il termine perché no"},
        {{"Il termine", "L'atto"}, "Il termine L'atto"},
        {{" uno \n", "\tdue ", "tre"}, "uno due tre"},
        {{}, ""},
    };
    for (const Row &row : rows)
        EXPECT_EQ(TextJoin::join(row.texts), row.joined);
}

TEST(TextJoinTest, CommonWordsAreTheSeventySixFunctionWords) {
    EXPECT_EQ(TextJoin::commonWords().size(), 76u);
    for (const char *word : {"a", "è", "perché", "senza", "vengono", "fra"})
        EXPECT_TRUE(TextJoin::commonWords().contains(word)) << word;
    EXPECT_FALSE(TextJoin::commonWords().contains("roma"));
}

} // namespace HarkenerCore
