#include "lexaro/fst/grammars/de/GermanContext.h"

#include "lexaro/fst/compiler/classes/ClassPieces.h"
#include "lexaro/fst/compiler/classes/SentenceGrammar.h"

#include <algorithm>
#include <stdexcept>

namespace lexaro::fst::grammars::de {

namespace cx = compiler;
namespace cc = compiler::classes;

namespace {

constexpr std::string_view kStemEnding = "te";

} // namespace

// A context of several words ("in der") is a name token per word, each word a little cheaper, so
// the longer context wins over its last word alone.
std::map<std::string, cx::Fst> contextWordTokens(const std::filesystem::path &tables) {
    std::map<std::string, std::vector<cx::Fst>> contexts;
    for (const auto &row : cc::readTableRows(tables / "ordinal_context.tsv", 2)) {
        for (const bool capitalise : {false, true}) {
            std::string text = row[0];
            if (capitalise && text[0] >= 'a' && text[0] <= 'z')
                text[0] = static_cast<char>(text[0] - 'a' + 'A');
            std::vector<cx::Fst> words;
            for (std::size_t start = 0; start <= text.size();) {
                const std::size_t end = std::min(text.find(' ', start), text.size());
                if (!words.empty())
                    words.push_back(cc::gapBlanks());
                words.push_back(cx::weighted(contextNameToken(cx::accept(text.substr(start, end - start))),
                                             cx::kPreferStrongly));
                start = end + 1;
            }
            contexts[row[1]].push_back(cx::concat(words));
        }
    }
    std::map<std::string, cx::Fst> tokens;
    for (const auto &[ending, written] : contexts)
        tokens.emplace(ending, cx::optimize(cx::unite(written)));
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
