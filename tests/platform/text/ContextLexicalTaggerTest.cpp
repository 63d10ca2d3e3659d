#include "platform/text/ContextLexicalTagger.h"

#include <gtest/gtest.h>

namespace {

using platform::text::ContextLexicalTagger;
using platform::text::LexicalClass;

TEST(ContextLexicalTagger, WordAfterADeterminerIsANounAfterAPronounAVerb) {
    ContextLexicalTagger tagger;
    tagger.setText("the period ended");
    EXPECT_EQ(tagger.lexicalClass(4), LexicalClass::noun);
    EXPECT_EQ(tagger.lexicalClass(9), LexicalClass::noun); // any byte of the word
    EXPECT_EQ(tagger.lexicalClass(0), LexicalClass::other);
    EXPECT_EQ(tagger.lexicalClass(3), LexicalClass::none); // the blank
    tagger.setText("hello period");
    EXPECT_EQ(tagger.lexicalClass(6), LexicalClass::other);
    tagger.setText("They dash, We Slash to dot");
    EXPECT_EQ(tagger.lexicalClass(5), LexicalClass::verb);
    EXPECT_EQ(tagger.lexicalClass(14), LexicalClass::verb);
    EXPECT_EQ(tagger.lexicalClass(23), LexicalClass::verb);
    EXPECT_EQ(tagger.lexicalClass(100), LexicalClass::none);
}

} // namespace
