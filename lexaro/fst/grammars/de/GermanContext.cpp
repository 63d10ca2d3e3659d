#include "lexaro/fst/grammars/de/GermanContext.h"

#include "lexaro/fst/compiler/classes/ClassPieces.h"
#include "lexaro/fst/compiler/classes/SentenceGrammar.h"

#include <stdexcept>

namespace lexaro::fst::grammars::de {

namespace cx = compiler;
namespace cc = compiler::classes;

namespace {

constexpr std::string_view kStemEnding = "te";

} // namespace

std::map<std::string, cx::Fst> contextWordTokens(const std::filesystem::path &tables) {
    std::map<std::string, std::vector<cx::Fst>> words;
    for (const auto &row : cc::readTableRows(tables / "ordinal_context.tsv", 2)) {
        std::string capitalised = row[0];
        if (capitalised[0] >= 'a' && capitalised[0] <= 'z')
            capitalised[0] = static_cast<char>(capitalised[0] - 'a' + 'A');
        words[row[1]].push_back(cx::accept(row[0]));
        words[row[1]].push_back(cx::accept(capitalised));
    }
    std::map<std::string, cx::Fst> tokens;
    for (const auto &[ending, written] : words)
        tokens.emplace(ending,
                       cx::weighted(contextNameToken(cx::optimize(cx::unite(written))), cx::kPreferStrongly));
    return tokens;
}

cx::Fst withOrdinalEnding(const cx::Fst &stem, const std::string &ending) {
    if (ending.rfind(kStemEnding, 0) != 0)
        throw std::runtime_error("German ordinal ending \"" + ending + "\" does not start with \"te\"");
    return cx::concat({stem, cx::insert(ending.substr(kStemEnding.size()))});
}

cx::Fst contextNameToken(const cx::Fst &text) {
    return cx::weighted(cx::concat({cx::insert("tokens { name: \""), text, cx::insert("\" } ")}),
                        cc::tokenCost::kName);
}

cx::Fst followingCapitalisedWord() {
    const cx::Fst capital = cx::charClass("ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÜ");
    const cx::Fst rest = cx::closure(cx::sigma(" \t\n\v\f\r0123456789!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"));
    return cx::concat({cc::gapBlanks(), contextNameToken(cx::concat({capital, rest}))});
}

} // namespace lexaro::fst::grammars::de
