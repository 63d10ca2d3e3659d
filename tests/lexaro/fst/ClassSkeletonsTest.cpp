// The shared class skeletons over a tiny made-up language with a three-word number grammar: each
// class reads its tables and writes the common tag schema, and verbalize speaks what classify wrote.
#include "lexaro/fst/Driver.h"
#include "lexaro/fst/Engine.h"
#include "lexaro/fst/compiler/classes/SentenceGrammar.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

namespace cx = lexaro::fst::compiler;

void writeSkeletonTable(const std::filesystem::path &file, const std::string &text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Numbers 1 to 3 ("mon", "bi", "tri"), feminine "mona"; ordinals '1o' "month".
cx::classes::LanguageDescription tinyLanguage(const std::filesystem::path &tables) {
    writeSkeletonTable(tables / "digits.tsv",
                       "0\tnul\n1\tmon\n2\tbi\n3\ttri\n4\tfo\n5\tfi\n6\tsi\n7\tse\n8\tei\n9\tni\n");
    writeSkeletonTable(tables / "currencies.tsv",
                       "€\tEUR\teuro\teuros\tm\tcent\tcents\tm\n£\tGBP\tpound\tpounds\tf\tpenny\tpence\tm\n");
    writeSkeletonTable(tables / "units.tsv", "kg\tkilo\tkilos\tm\nt\tton\ttons\tf\n");
    writeSkeletonTable(tables / "months.tsv", "1\tjan\n2\tfeb\n3\tmar\n");
    writeSkeletonTable(tables / "symbols.tsv", "@\tat\n.\tdot\n");
    writeSkeletonTable(tables / "fractions.tsv", "2\thalf\thalves\n");
    writeSkeletonTable(tables / "telephone.tsv", "plus\tplus\ngrouping\tas_written\n");
    writeSkeletonTable(
        tables / "time.tsv",
        "hour_singular\thour\nhour_plural\thours\nhour_mark\th\nminutes_connector\tand\nfull_hour\tsharp\n");
    writeSkeletonTable(tables / "words.tsv",
                       "minus\tneg\ndecimal_point\tpt\nmoney_connector\twith\n"
                       "minor_after_major\tyes\ndate_connector\tof\nfirst_day\tfirstday\n"
                       "range_connector\tto\nfraction_over\tover\n");
    const cx::Fst words = cx::unite({cx::cross("1", "mon"), cx::cross("2", "bi"), cx::cross("3", "tri")});
    cx::classes::LanguageDescription language;
    language.cardinal = words;
    language.cardinalMasculine = words;
    language.cardinalFeminine =
        cx::unite({cx::cross("1", "mona"), cx::cross("2", "bi"), cx::cross("3", "tri")});
    language.ordinal = cx::cross("1o", "month");
    language.groupSeparators = {"'"};
    language.decimalSeparator = ",";
    language.tables = tables;
    return language;
}

struct SkeletonGrammars {
    test_support::TempFolder folder{"skeletons"};
    cx::classes::SentenceGrammar grammar = cx::classes::languageGrammar(tinyLanguage(folder.path()));
};

const SkeletonGrammars &skeletonGrammars() {
    static const SkeletonGrammars grammars;
    return grammars;
}

TEST(ClassSkeletons, EachClassWritesTheCommonSchema) {
    const struct {
        const char *input, *tags;
    } kSkeletonTags[] = {
        {"2", "tokens { cardinal { integer: \"bi\" } } "},
        {"1o", "tokens { ordinal { integer: \"month\" } } "},
        {"-2,3", "tokens { decimal { negative: \"true\" integer_part: \"bi\" fractional_part: \"tri\" } } "},
        {"1/2", "tokens { fraction { numerator: \"mon\" denominator: \"half\" } } "},
        {"1 £", "tokens { money { integer_part: \"mona\" currency_maj: \"pound\" morphosyntactic_features: "
                "\"feminine plural\" } } "},
        {"2 kg", "tokens { measure { cardinal { integer: \"bi\" } units: \"kilos\" morphosyntactic_features: "
                 "\"masculine plural\" } } "},
        {"2 of feb", "tokens { date { day: \"bi\" month: \"feb\" } } "},
        {"1h", "tokens { time { hours: \"mona hour\" } } "},
        {"a.b@c.d", "tokens { electronic { username: \"a dot b\" domain: \"c dot d\" } } "},
        {"1-3", "tokens { range: \"mon to tri\" } "},
    };
    for (const auto &row : kSkeletonTags)
        EXPECT_EQ(
            lexaro::fst::engine::apply(skeletonGrammars().grammar.classify, row.input).value_or("<none>"),
            row.tags)
            << row.input;
}

TEST(ClassSkeletons, SpeakEveryClassOnceFromItsFirstRendering) {
    const struct {
        const char *input, *spoken;
    } kSkeletonSpeech[] = {
        {"2", "bi"},
        {"-2", "neg bi"},
        {"1o", "month"},
        {"2,03", "bi pt nul tri"},
        {"1/2", "mon half"},
        {"3/2", "tri halves"},
        {"1 €", "mon euro"},
        {"£1", "mona pound"},
        {"2,01 €", "bi euros with mon cent"},
        {"0,02 €", "bi cents"},
        {"1 t", "mona ton"},
        {"2 t", "bi tons"},
        {"2 of feb", "bi of feb"},
        {"1 of jan", "firstday of jan"},
        {"2:03", "bi hours and tri"},
        {"1:00", "mona hour sharp"},
        {"12 34 56", "mon bi, tri fo, fi si"},
        {"a1@b.c", "a mon at b dot c"},
        {"1-3", "mon to tri"},
        {"I have 2 cats, 3 dogs and 1987 fish!", "I have bi cats, tri dogs and mon ni ei se fish!"},
    };
    const auto &grammars = skeletonGrammars().grammar;
    for (const auto &row : kSkeletonSpeech) {
        const auto start = lexaro::fst::driver::verbalize_counts();
        EXPECT_EQ(
            lexaro::fst::driver::normalize(grammars.classify, grammars.verbalize, nullptr, row.input, " "),
            row.spoken)
            << row.input;
        const auto end = lexaro::fst::driver::verbalize_counts();
        EXPECT_EQ(end.runs - start.runs, end.tokens - start.tokens) << row.input;
    }
}

} // namespace
