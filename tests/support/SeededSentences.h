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

struct SentenceRecipe {
    std::vector<std::string> words;
    std::vector<std::function<std::string(PieceDraw &)>> pieces;
    // How many shares of the draw fall to a plain word, against one per piece maker.
    int wordShares = 2;
    // Applied to every piece after it is drawn (another spelling of its digits, say); may draw too.
    std::function<std::string(std::string, PieceDraw &)> respell;
};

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
