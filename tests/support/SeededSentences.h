#pragma once
// Generated sentences for the grammars' "no digit left" tests: six pieces each, every piece drawn
// from a language's table of piece makers or its plain words, from a fixed seed so a failure can be
// replayed.
#include "tests/support/GrammarTable.h"

#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace test_support {

// The draws a piece maker makes: `generator()` for a raw value, `generator.number(d)` for d digits.
class PieceDraw {
public:
    explicit PieceDraw(std::mt19937 &generator) : generator_(generator) {}
    std::mt19937::result_type operator()() { return generator_(); }
    std::string number(int digits) { return randomNumber(generator_, digits); }

private:
    std::mt19937 &generator_;
};

using PieceMaker = std::function<std::string(PieceDraw &)>;

struct SentenceRecipe {
    std::vector<std::string> words;
    std::vector<PieceMaker> pieces;
    // How many shares of the draw fall to a plain word, against one per piece maker.
    int wordShares = 2;
    // Applied to every piece after it is drawn (another spelling of its digits, say); may draw too.
    std::function<std::string(std::string, PieceDraw &)> respell;
};

// The pieces several languages draw alike.
namespace pieces {

// A number of 1 to `maxDigits` digits.
inline PieceMaker number(int maxDigits) {
    return [maxDigits](PieceDraw &generator) {
        return generator.number(1 + static_cast<int>(generator() % maxDigits));
    };
}
// A number of up to four digits, a blank and one of `units`.
inline PieceMaker amount(std::vector<std::string> units) {
    return [units = std::move(units)](PieceDraw &generator) {
        return generator.number(1 + static_cast<int>(generator() % 4)) + " " +
               units[generator() % units.size()];
    };
}
// One of `signs` right before a number of 1 to `maxDigits` digits.
inline PieceMaker prefixedNumber(std::vector<std::string> signs, int maxDigits) {
    return [signs = std::move(signs), maxDigits](PieceDraw &generator) {
        return signs[generator() % signs.size()] +
               generator.number(1 + static_cast<int>(generator() % maxDigits));
    };
}
// Day, month and a year from 1000 to 2099 between `separator`s.
inline PieceMaker date(const char *separator) {
    return [separator](PieceDraw &generator) {
        return std::to_string(1 + generator() % 31) + separator + std::to_string(1 + generator() % 12) +
               separator + std::to_string(1000 + generator() % 1100);
    };
}
// Hours and minutes.
inline PieceMaker clockTime() {
    return [](PieceDraw &generator) {
        return std::to_string(generator() % 24) + ":" + std::to_string(10 + generator() % 50);
    };
}
// A digit, a decimal comma and two digits, at times followed by " €".
inline PieceMaker decimalComma() {
    return [](PieceDraw &generator) {
        return generator.number(1) + "," + generator.number(2) + (generator() % 2 ? " €" : "");
    };
}

} // namespace pieces

inline std::vector<std::string> seededSentences(const SentenceRecipe &recipe, int count,
                                                std::mt19937::result_type seed = 20261213) {
    std::mt19937 generator(seed);
    PieceDraw draw(generator);
    const std::size_t kinds = recipe.pieces.size() + static_cast<std::size_t>(recipe.wordShares);
    std::vector<std::string> sentences;
    for (int sentence = 0; sentence < count; ++sentence) {
        std::string text;
        for (int piece = 0; piece < 6; ++piece) {
            const std::size_t kind = draw() % kinds;
            std::string part = kind < recipe.pieces.size() ? recipe.pieces[kind](draw)
                                                           : recipe.words[draw() % recipe.words.size()];
            if (recipe.respell)
                part = recipe.respell(std::move(part), draw);
            text += (text.empty() ? "" : " ") + part;
        }
        sentences.push_back(std::move(text));
    }
    return sentences;
}

} // namespace test_support
