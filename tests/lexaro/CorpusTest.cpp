// The corpus of everyday text through every reading step of the C interface: each step lists every
// sentence it reads otherwise than a person would, and none may remain.
#include "lexaro/nemo.h"
#include "tests/lexaro/Corpus.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using lexaro_corpus::corpusLines;
using lexaro_corpus::misreadings;

std::string taken(char *raw) {
    if (raw == nullptr)
        return "<null>";
    std::string out(raw);
    nemo_free_string(raw);
    return out;
}

void expectNoMisreading(const std::string &file, const char *step,
                        const std::function<std::string(const std::string &)> &read) {
    const auto lines = corpusLines(file);
    if (std::getenv("HARKENER_SOURCE_DIR") == nullptr)
        GTEST_SKIP() << "HARKENER_SOURCE_DIR is not set";
    ASSERT_FALSE(lines.empty()) << "corpus/" << file << ".tsv is missing or empty";
    const auto found = misreadings(lines, false, read);
    EXPECT_EQ(found.count, 0u) << step << " misreads " << found.count << " of " << lines.size()
                               << " sentences of " << file << ":\n"
                               << found.listing;
}

TEST(Corpus, SpokenEnglishThroughTheSentenceConverter) {
    expectNoMisreading("en.itn", "nemo_normalize_sentence",
                       [](const std::string &text) { return taken(nemo_normalize_sentence(text.c_str())); });
}

TEST(Corpus, WrittenEnglishThroughTheSentenceConverter) {
    expectNoMisreading("en.tn", "nemo_tn_normalize_sentence", [](const std::string &text) {
        return taken(nemo_tn_normalize_sentence(text.c_str()));
    });
}

class GrammarCorpus : public testing::TestWithParam<const char *> {};

TEST_P(GrammarCorpus, WrittenTextThroughTheGrammars) {
    const std::string language = GetParam();
    expectNoMisreading(language + ".fst", "nemo_tn_fst", [&](const std::string &text) {
        return taken(nemo_tn_fst(text.c_str(), language.c_str()));
    });
}

INSTANTIATE_TEST_SUITE_P(Languages, GrammarCorpus, testing::Values("en", "de", "es", "fr", "hi", "ja", "zh"));

} // namespace
