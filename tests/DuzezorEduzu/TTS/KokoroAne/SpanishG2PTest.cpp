#include "DuzezorEduzu/TTS/KokoroAne/G2P/Spanish/SpanishG2P.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

#include "tests/support/RecordedOutputs.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <thread>

namespace DuzezorEduzu::SpanishG2P {
namespace {

TEST(SpanishWordPhonemizerTest, WordsWithPrimaryStress) {
    const std::pair<const char *, const char *> rows[] = {
        {"bien", "bjˈen"},
        {"gente", "xˈɛnte"},
        {"tengo", "tˈɛnɡo"},
        {"entre", "ˈɛntɾe"},
        {"siempre", "sjˈempɾe"},
        {"mente", "mˈɛnte"},
        {"demente", "dˈemˈente"},
        {"rápidamente", "rˈapidamˈente"},
        {"muy", "mˈuj"},
        {"hoy", "ˈoɪ"},
        {"rey", "rˈA"},
        {"Uruguay", "ˌuɾuɡwˈI"},
        {"pronunciación", "pɾˌonunθjaθjˈon"},
        {"instrumento", "ˌinstɾumˈɛnto"},
        {"cliente", "kliˈɛnte"},
        {"criar", "kɾiˈaɾ"},
        {"ahora", "aˈoɾa"},
        {"prohibir", "pɾˌoibˈiɾ"},
        {"guerra", "ɡˈera"},
        {"pingüino", "pinɡwˈino"},
        {"camping", "kampˈiŋ"},
        {"examen", "eksˈamen"},
        {"lápiz", "lˈapiθ"},
        {"alrededor", "ˌalrededˈoɾ"},
        {"ayer", "aʝˈeɾ"},
        {"naïve", "nˈIbe"},
        {"ß", ""},
        // Beyond the table: decomposed accents, capitals, no vowel at all, the other folds.
        {"la\u0301piz", "lˈapiθ"},
        {"PRONUNCIACIÓN", "pɾˌonunθjaθjˈon"},
        {"hmm", "mm"},
        {"garçon", "ɡˈaɾkon"},
        {"leer", "leˈeɾ"},
        {"chiquillo", "ʧikˈiʎo"},
        {"ø", ""},
    };
    for (const auto &[word, expected] : rows)
        EXPECT_EQ(phonemizeWord(word, Stress::primary), expected) << word;
    EXPECT_EQ(phonemizeWord("para", Stress::secondary), "pˌaɾa");
    EXPECT_EQ(phonemizeWord("para", Stress::none), "paɾa");
    // Only primary stress splits adverbs and opens "e".
    EXPECT_EQ(phonemizeWord("gente", Stress::secondary), "xˌente");
    EXPECT_EQ(phonemizeWord("demente", Stress::none), "demente");
}

// A word of stacked "-mente" suffixes splits once per suffix. Read on a thread with a small stack, since
// a word of many suffixes once took a nested call (and a copy of the word) per suffix and ended the process.
TEST(SpanishWordPhonemizerTest, StackedAdverbSuffixesSplitWithoutNesting) {
    constexpr std::size_t suffixes = 10000;
    std::string word = "a";
    std::string expected = phonemizeWord("amente", Stress::primary);
    for (std::size_t k = 0; k < suffixes; ++k) {
        word += "mente";
        if (k > 0)
            expected += "mˈente";
    }
    struct Call {
        const std::string *word;
        std::string result;
    } call{&word, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 512 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void *argument) -> void * {
                      auto &call = *static_cast<Call *>(argument);
                      call.result = phonemize(*call.word, KokoroAneLexicon::empty());
                      return nullptr;
                  },
                  &call),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(call.result, expected);
    EXPECT_EQ(phonemizeWord("rápidamentemente", Stress::primary), "rˈapidamˈentemˈente");
}

TEST(SpanishWordPhonemizerTest, FoldingSegmentsAndSyllables) {
    EXPECT_EQ(foldForeign("garçon"), "garcon");
    EXPECT_EQ(foldForeign("àïö"), "aio");
    EXPECT_EQ(foldForeign("straße"), "strae");
    EXPECT_EQ(foldForeign("añoü"), "añoü");
    EXPECT_EQ(foldForeign("дом"), "");

    std::vector<Segment> segments = segment({"a", "h", "o", "r", "a"});
    ASSERT_EQ(segments.size(), 5u);
    EXPECT_EQ(segments[1].phone, ""); // an inner h keeps the vowels apart
    const auto syllables = syllabify(segments);
    ASSERT_TRUE(syllables);
    ASSERT_EQ(syllables->size(), 3u);
    EXPECT_EQ((*syllables)[1].onset, (std::vector<std::size_t>{1}));

    std::vector<Segment> none = segment({"h", "m", "m"});
    EXPECT_FALSE(syllabify(none));
    std::vector<Segment> empty;
    EXPECT_FALSE(syllabify(empty));

    // Hiatus of two vowels, and a falling diphthong written as one symbol after the mark.
    std::vector<Segment> poeta = segment({"p", "o", "e", "t", "a"});
    ASSERT_EQ(syllabify(poeta)->size(), 3u);
    std::vector<Segment> rey = segment({"r", "e", "y"});
    const auto reySyllables = syllabify(rey);
    EXPECT_EQ(nucleus(reySyllables->front(), rey), (std::pair<std::string, std::string>{"", "A"}));
    std::vector<Segment> bien = segment({"b", "i", "e", "n"});
    const auto bienSyllables = syllabify(bien);
    EXPECT_EQ(nucleus(bienSyllables->front(), bien), (std::pair<std::string, std::string>{"j", "e"}));
    // Without an accent: penultimate after a vowel, "n" or "s", else the last syllable.
    for (const auto &[word, expectedSyllable] :
         {std::pair<const char *, std::size_t>{"estoy", 1}, {"casa", 0}, {"reloj", 1}, {"joven", 0}}) {
        std::vector<Segment> segments = segment(UnicodeUtf8::characters(word));
        const auto wordSyllables = syllabify(segments);
        EXPECT_EQ(stressedSyllable(word, segments, *wordSyllables), expectedSyllable) << word;
    }
}

TEST(SpanishG2PTest, Sentences) {
    KokoroAneLexicon lexicon;
    lexicon.lower.insertOrAssign("dama", "dˈama");
    lexicon.lower.insertOrAssign("de", "XX"); // unstressed words are never looked up
    const std::pair<const char *, const char *> rows[] = {
        {"", ""},
        {"1984", ""},
        {"Hola, mundo.", "ˈola, mˈundo."},
        {"¿Dónde está el baño?", "¿dˈonde estˈa el βˈaɲo?"},
        {"y", "i"},
        {"¿y?", "¿i?"},
        {"de dos", "de ðˈos"},
        {"un beso", "ˈum bˈeso"},
        {"con gusto", "koŋ ɡˈusto"},
        {"un dedo", "ˈun dˈeðo"},
        {"apto", "ˈapːto"},
        {"obtener", "ˌobtenˈeɾ"},
        {"PP", "pˌepˈe"},
        {"NBC", "ˌeneβˌeθˈe"},
        {"ONU", "ˈonu"},
        {"L", "ˈele"},
        {"A", "ˈa"},
        {"L'amour", "ˈele amˈoʊɾ"},
        {"sí-no", "sˈi - nˈo"},
        {"para.", "pˈaɾa."},
        {"para eso", "pˌaɾa ˈeso"},
        {"la dama", "la ðˈama"},
        {"(hola)", "(ˈola)"},
        {"« hola »", "“ˈola”"},
        {"de", "XX"}, // at the end it is stressed, so the lexicon answers
        {"hola_mundo 42 ", "ˈola mˈundo"},
        {"usted es", "ustˈeð ˈes"}, // final "d" before a vowel
        {"ß ß", ""},
    };
    for (const auto &[text, expected] : rows)
        EXPECT_EQ(phonemize(text, lexicon), expected) << text;
}

TEST(SpanishG2PTest, Steps) {
    const auto tokens = tokenize("¿Qué? 3x_ñu 😀");
    const std::vector<std::pair<std::string, bool>> expected{{"¿", false}, {"Qué", true}, {"?", false},
                                                             {"x", true},  {"ñu", true},  {"😀", false}};
    ASSERT_EQ(tokens.size(), expected.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        EXPECT_EQ(tokens[i].text, expected[i].first);
        EXPECT_EQ(tokens[i].isWord, expected[i].second);
    }

    const std::pair<const char *, bool> acronyms[] = {
        {"PP", true},   {"NBC", true},     {"L", true},   {"Ñ", true},  {"A", false},  {"Y", false},
        {"ONU", false}, {"BCDFGH", false}, {"Pp", false}, {"ß", false}, {"XY", false}, {"1", false},
    };
    for (const auto &[word, isOne] : acronyms)
        EXPECT_EQ(isAcronym(word), isOne) << word;

    EXPECT_EQ(spell("PP"), "pˌepˈe");
    EXPECT_EQ(spell("1"), "");

    struct AllophoneRow {
        const char *phones;
        std::optional<char32_t> previous;
        bool firstOnly;
        const char *expected;
    };
    const AllophoneRow allophones[] = {
        {"bˈeso", U'a', false, "βˈeso"},
        {"bˈeso", U'm', false, "bˈeso"},
        {"bˈeso", std::nullopt, false, "bˈeso"},
        {"ab", std::nullopt, false, "aβ"}, // word-final b
        {"obtˈeneɾ", std::nullopt, false, "obtˈeneɾ"},
        {"dˈama", U'a', true, "ðˈama"},
        {"dˈada", U'a', true, "ðˈada"}, // lexicon entries: only the first phoneme
        {"dˈada", U'a', false, "ðˈaða"},
        {"ɡˈato", U'o', false, "ɣˈato"},
        {"ɡˈato", U'n', false, "ɡˈato"},
        {"sed", U'a', false, "sed"}, // word-final d stays
        {"inbˈita", std::nullopt, false, "imbˈita"},
        {"ˈanɡlo", std::nullopt, false, "ˈaŋɡlo"},
        {"ˈapto", std::nullopt, false, "ˈapːto"},
        {"ˈapto", std::nullopt, true, "ˈapto"},
        {"bpˈt", U'a', false, "βpːˈt"}, // p before t across a stress mark
    };
    for (const auto &row : allophones)
        EXPECT_EQ(applyAllophones(row.phones, row.previous, row.firstOnly), row.expected) << row.phones;

    EXPECT_EQ(stripStress("ˌabˈa"), "aba");
    EXPECT_EQ(join({{false, "¿"},
                    {true, "ke"},
                    {false, "?"},
                    {false, "("},
                    {true, "a"},
                    {true, ""},
                    {true, "b"},
                    {false, ")"},
                    {false, "-"}}),
              "¿ke? (a  b) -");
}

// Generated sentences (capitals, acronyms, accents and folded letters, function words, punctuation,
// digits, line breaks) against the phonemes recorded before the word level was rewritten for speed.
TEST(SpanishG2PTest, RecordedSentencesComeBackByteForByte) {
    const auto rows = test_support::readRecordedRows("tests/DuzezorEduzu/TTS/tables/spanish_recorded.tsv");
    ASSERT_GE(rows.size(), 200u) << "the table is read through HARKENER_SOURCE_DIR";
    KokoroAneLexicon lexicon;
    lexicon.lower.insertOrAssign("dama", "dˈama");
    lexicon.caseSensitive.insertOrAssign("usted", "ustˈed");
    for (const auto &row : rows) {
        ASSERT_EQ(row.size(), 2u);
        EXPECT_EQ(phonemize(row[0], lexicon), row[1]) << row[0];
    }
}

TEST(SpanishG2PTest, EightThreadsGiveTheOneThreadResults) {
    KokoroAneLexicon lexicon;
    lexicon.lower.insertOrAssign("dama", "dˈama");
    const std::vector<std::string> texts{"¿Dónde está el baño?", "la dama y el PP",
                                         "pronunciación instrumento", "« hola », un beso rápidamente",
                                         "Uruguay naïve L'amour"};
    std::vector<std::string> expected;
    for (const auto &text : texts)
        expected.push_back(phonemize(text, lexicon));
    std::vector<std::vector<std::string>> results(8);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                for (int round = 0; round < 50; ++round)
                    for (const auto &text : texts)
                        results[t].push_back(phonemize(text, lexicon));
            });
    }
    for (const auto &perThread : results)
        for (std::size_t i = 0; i < perThread.size(); ++i)
            ASSERT_EQ(perThread[i], expected[i % texts.size()]);
}

} // namespace
} // namespace DuzezorEduzu::SpanishG2P
