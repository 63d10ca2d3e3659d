// The grammar driver on classify/verbalize pairs built in the test: tag parsing, renderings,
// orderings, joining and respacing.
#include "lexaro/fst/Driver.h"
#include "lexaro/fst/Engine.h"
#include "lexaro/fst/TagParser.h"
#include "lexaro/fst/compiler/Combinators.h"
#include "lexaro/fst/compiler/Tags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lexaro::fst {
namespace {

using compiler::Fst;

Field stringField(std::string name, std::string value) {
    return {std::move(name), Val{Val::Kind::string, std::move(value), {}}};
}

Field nested(std::string name, std::vector<Field> fields) {
    return {std::move(name), Val{Val::Kind::nested, {}, std::move(fields)}};
}

std::vector<std::string> namesOf(const std::vector<Field> &fields) {
    std::vector<std::string> names;
    for (const auto &f : fields)
        names.push_back(f.name);
    return names;
}

const std::string kLower = "abcdefghijklmnopqrstuvwxyz";

// Lower-case words become name tokens, blanks vanish; anything else is unreadable.
Fst lowerWordsClassify() {
    const Fst word = compiler::classifyTags(compiler::nestedField(
        "tokens", {compiler::leafField("name", compiler::plus(compiler::charClass(kLower)), Fst())}));
    return compiler::optimize(
        compiler::closure(compiler::unite({word, compiler::erase(compiler::plus(compiler::accept(" ")))})));
}

TEST(TagRendering, ExactRenderingsOfNameAndCardinal) {
    EXPECT_EQ(driver::permute({nested("tokens", {stringField("name", "hello")})}),
              std::vector<std::string>{" tokens { name: \"hello\"  } "});
    EXPECT_EQ(driver::permute({nested("tokens", {nested("cardinal", {stringField("integer", "23")})})}),
              std::vector<std::string>{" tokens {  cardinal { integer: \"23\"  }  } "});
}

TEST(TagRendering, ClassifyAndVerbalizeSidesShareOneDescription) {
    const Fst digits = compiler::plus(compiler::charClass("0123456789"));
    const auto field = compiler::nestedField(
        "tokens",
        {compiler::nestedField(
            "cardinal", {compiler::leafField("integer", digits, compiler::cross("23", "twenty three"))})});
    const auto tagged = engine::apply(compiler::optimize(compiler::classifyTags(field)), "23");
    ASSERT_TRUE(tagged);
    const auto fields = TagParser(*tagged).fields();
    ASSERT_EQ(fields.size(), 1u);
    const auto renderings = driver::permute(fields);
    ASSERT_EQ(renderings.size(), 1u);
    EXPECT_EQ(engine::apply(compiler::optimize(compiler::verbalizeTags(field)), renderings[0]),
              "twenty three");
}

TEST(TagRendering, PermsGivesEveryOrderGivenOrderFirst) {
    std::vector<std::vector<std::string>> orders;
    for (const auto &order :
         driver::perms({stringField("a", "1"), stringField("b", "2"), stringField("c", "3")}))
        orders.push_back(namesOf(order));
    const std::vector<std::vector<std::string>> expected = {
        {"a", "b", "c"}, {"a", "c", "b"}, {"b", "a", "c"}, {"b", "c", "a"}, {"c", "a", "b"}, {"c", "b", "a"}};
    EXPECT_EQ(orders, expected);
}

TEST(TagRendering, PreserveOrderKeepsTheOneGivenOrder) {
    const auto fields = TagParser("b: \"2\" a: \"1\" preserve_order: true").fields();
    ASSERT_EQ(namesOf(fields), (std::vector<std::string>{"b", "a", "preserve_order"}));
    EXPECT_EQ(fields[2].value.kind, Val::Kind::order_marker);
    EXPECT_EQ(driver::permute(fields), std::vector<std::string>{"b: \"2\" a: \"1\" preserve_order: true "});
    EXPECT_EQ(driver::permute({stringField("b", "2"), stringField("a", "1")}).size(), 2u);
}

TEST(TagParsing, ValuesAndEarlyStops) {
    const auto quoted = TagParser("tokens { name: \"say \"hi\"\" } tokens { name: \"open").fields();
    ASSERT_EQ(quoted.size(), 2u);
    EXPECT_EQ(quoted[0].value.fields.at(0).value.text, "say \"hi\"");
    EXPECT_EQ(quoted[1].value.fields.at(0).value.text, "open") << "a value runs to the end";

    const auto stopped = TagParser("tokens { name: \"a\" } !stop tokens { name: \"b\" }").fields();
    EXPECT_EQ(namesOf(stopped), std::vector<std::string>{"tokens"});

    const auto innerStop = TagParser("tokens { name: \"a\" } tokens { @ } tokens { name: \"c\" }").fields();
    ASSERT_EQ(innerStop.size(), 2u);
    EXPECT_TRUE(innerStop[1].value.fields.empty());

    const auto bare = TagParser("tokens name: \"x\"").fields();
    ASSERT_EQ(bare.size(), 1u) << "a name without brace or colon opens a nested list";
    EXPECT_EQ(bare[0].value.fields.at(0).value.text, "x");
}

TEST(Respacing, PunctuationSpacingComesBackFromTheInput) {
    EXPECT_EQ(driver::post_process_punct("Hello , world", "Hello, world"), "Hello , world");
    EXPECT_EQ(driver::post_process_punct("Hello, world", "Hello , world"), "Hello, world");
    // Counts differ: only the pairing whose neighbour matches is respaced.
    EXPECT_EQ(driver::post_process_punct("ab -c", "ab - c -d"), "ab -c -d");
    EXPECT_EQ(driver::post_process_punct("a- b", "a -b -c"), "a -b -c");
}

TEST(GrammarDriver, JoinsRespacesAndKeepsUnreadableText) {
    const Fst classify = compiler::nameFallbackClassify(false);
    const Fst verbalize = compiler::nameFallbackVerbalize(false);
    EXPECT_EQ(driver::normalize(classify, verbalize, nullptr, "Hello , world", " "), "Hello , world");
    EXPECT_EQ(driver::normalize(classify, verbalize, nullptr, "  Hello,   world ! ", " "), "Hello, world !");

    const Fst lower = lowerWordsClassify();
    EXPECT_EQ(driver::normalize(lower, verbalize, nullptr, "  ABC def \t", " "), "  ABC def \t");

    // A token the verbalizer refuses leaves an empty piece.
    const Fst onlyHello = compiler::optimize(compiler::verbalizeTags(
        compiler::nestedField("tokens", {compiler::leafField("name", Fst(), compiler::accept("hello"))})));
    EXPECT_EQ(driver::normalize(lower, onlyHello, nullptr, "hello big world hello", " "), "hello hello");

    const Fst post = compiler::optimize(compiler::wholeTextRewrite(
        compiler::weighted(compiler::cross("&", "and"), compiler::kPreferStrongly)));
    EXPECT_EQ(driver::normalize(classify, verbalize, &post, "salt & pepper", " "), "salt and pepper");
}

TEST(GrammarDriver, JoinerOfLanguagesWrittenWithoutSpaces) {
    const std::string characters = "日本語";
    const Fst perCharacter =
        compiler::optimize(compiler::closure(compiler::classifyTags(compiler::nestedField(
            "tokens", {compiler::leafField("name", compiler::charClass(characters), Fst())}))));
    const Fst verbalize = compiler::nameFallbackVerbalize(true);
    EXPECT_EQ(driver::normalize(perCharacter, verbalize, nullptr, "日本語", ""), "日本語");
    EXPECT_EQ(driver::normalize(perCharacter, verbalize, nullptr, "日本語", " "), "日 本 語");

    const Fst blanks = compiler::nameFallbackClassify(true);
    EXPECT_EQ(driver::normalize(blanks, verbalize, nullptr, "日本 Tokyo  tower", ""), "日本 Tokyo tower");
}

TEST(GrammarDriver, OneVerbalizeRunPerTokenInTheGivenOrder) {
    const auto before = driver::verbalize_counts();
    driver::normalize(compiler::nameFallbackClassify(false), compiler::nameFallbackVerbalize(false), nullptr,
                      "one two three", " ");
    const auto after = driver::verbalize_counts();
    EXPECT_EQ(after.tokens - before.tokens, 3u);
    EXPECT_EQ(after.runs - before.runs, 3u);
}

} // namespace
} // namespace lexaro::fst
