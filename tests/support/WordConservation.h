#pragma once
// Word conservation of text steps: outside the span a step means to change, every input word comes out
// once, in order, separated as it was. A row names a step, the pieces its inputs are made of and how to run
// it; the table runs every row over many seeds and prints each failing seed with its input and output, so
// a failure is replayed by its seed alone. Steps of other areas become rows the same way.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport::conservation {

// What inputs of a row are made of.
struct Pieces {
    int minWords = 1;
    int maxWords = 12;
    // Put between two words, one drawn per gap.
    std::vector<std::string> separators{" "};
    // The step's own pieces (punctuation, marks, tokens it treats apart), appended to a word or standing
    // alone, each with this chance per word.
    std::vector<std::string> specials;
    double specialChance = 0.3;
    bool specialsStandAlone = false; // false: only ever appended to a word
};

struct Input {
    std::vector<std::string> words;      // pieces without white space
    std::vector<std::string> separators; // separators[i] lies between words[i] and words[i + 1]

    std::string text() const {
        std::string joined;
        for (std::size_t i = 0; i < words.size(); ++i)
            joined += (i == 0 ? "" : separators[i - 1]) + words[i];
        return joined;
    }
};

// Words of random letters, each made unique by a counter, numbers, and the row's special pieces.
inline Input generate(std::uint32_t seed, const Pieces &pieces) {
    std::mt19937 rng(seed);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p; };
    Input input;
    const int count = pick(pieces.minWords, pieces.maxWords);
    for (int i = 0; i < count; ++i) {
        std::string word;
        if (!pieces.specials.empty() && pieces.specialsStandAlone && chance(pieces.specialChance / 2)) {
            word = pieces.specials[static_cast<std::size_t>(pick(0, static_cast<int>(pieces.specials.size()) - 1))];
        } else {
            if (pick(0, 5) == 0) {
                word = std::to_string(pick(0, 99999));
            } else {
                for (int n = pick(2, 7); n > 0; --n)
                    word += static_cast<char>('a' + pick(0, 25));
            }
            word += std::to_string(i); // unique: a word seen twice is a word doubled
            if (!pieces.specials.empty() && chance(pieces.specialChance))
                word += pieces.specials[static_cast<std::size_t>(
                    pick(0, static_cast<int>(pieces.specials.size()) - 1))];
        }
        input.words.push_back(word);
        if (i > 0)
            input.separators.push_back(pieces.separators[static_cast<std::size_t>(
                pick(0, static_cast<int>(pieces.separators.size()) - 1))]);
    }
    return input;
}

// What a step gave for an input, and which input words it means to change.
struct Outcome {
    std::string text;
    std::set<std::size_t> changed;
    // The input as the step's own split sees it (a mark as a word of its own, say), when it has one.
    std::optional<Input> against{};
};

// Empty when every input word outside `changed` comes out once, in order, and two such words that were
// neighbours come out as neighbours with the same separator; otherwise what broke.
inline std::string check(const Input &input, const Outcome &outcome) {
    // The output as pieces between runs of white space, with the run before each piece.
    std::vector<std::string> pieces;
    std::vector<std::string> before;
    const std::string &text = outcome.text;
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        while (at < text.size() && isSpace(text[at]))
            ++at;
        const std::string gap = text.substr(start, at - start);
        const std::size_t pieceStart = at;
        while (at < text.size() && !isSpace(text[at]))
            ++at;
        if (at > pieceStart) {
            pieces.push_back(text.substr(pieceStart, at - pieceStart));
            before.push_back(gap);
        }
    }
    std::size_t from = 0;
    std::optional<std::size_t> previousAt;
    for (std::size_t i = 0; i < input.words.size(); ++i) {
        if (outcome.changed.count(i)) {
            previousAt.reset();
            continue;
        }
        const std::string &word = input.words[i];
        std::size_t at = from;
        while (at < pieces.size() && pieces[at] != word)
            ++at;
        if (at == pieces.size())
            return "word " + std::to_string(i) + " '" + word + "' is missing or out of order";
        std::size_t times = 0;
        for (const std::string &piece : pieces)
            times += piece == word ? 1 : 0;
        std::size_t inInput = 0;
        for (const std::string &other : input.words)
            inInput += other == word ? 1 : 0;
        if (times > inInput)
            return "word " + std::to_string(i) + " '" + word + "' comes out " + std::to_string(times) + " times";
        if (previousAt && (at != *previousAt + 1 || before[at] != input.separators[i - 1]))
            return "word " + std::to_string(i) + " '" + word + "' is not separated from the word before it as it was";
        previousAt = at;
        from = at + 1;
    }
    return {};
}

struct Row {
    std::string name;
    Pieces pieces;
    // Runs the step on the input; the seed is the row's own, for any further choice the row makes.
    std::function<Outcome(const Input &, std::uint32_t seed)> step;
};

// Every row over seeds 1...seeds; each failure names the row and the seed (at most three per row).
inline void runTable(const std::vector<Row> &rows, std::uint32_t seeds = 200) {
    for (const Row &row : rows) {
        int failures = 0;
        for (std::uint32_t seed = 1; seed <= seeds && failures < 3; ++seed) {
            const Input input = generate(seed, row.pieces);
            const Outcome outcome = row.step(input, seed);
            const Input &expected = outcome.against ? *outcome.against : input;
            if (const std::string broken = check(expected, outcome); !broken.empty()) {
                ++failures;
                ADD_FAILURE() << row.name << ", seed " << seed << ": " << broken << "\n  input:  '" << expected.text()
                              << "'\n  output: '" << outcome.text << "'";
            }
        }
    }
}

} // namespace testsupport::conservation
