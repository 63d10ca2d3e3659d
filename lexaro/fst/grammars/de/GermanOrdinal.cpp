#include "lexaro/fst/grammars/de/GermanOrdinal.h"

#include "lexaro/fst/compiler/classes/ClassPieces.h"
#include "lexaro/fst/grammars/de/GermanContext.h"

namespace lexaro::fst::grammars::de {

namespace cx = compiler;
namespace cc = compiler::classes;

GermanOrdinalClasses germanOrdinalClasses(const cc::LanguageDescription &language, const cx::Fst &stem) {
    const cc::WordTable words(language.tables / "words.tsv");
    const cx::Fst written = cx::optimize(cx::compose(cc::writtenInteger(language), stem));
    auto ordinalToken = [&written](const std::string &ending) {
        return cc::classTokenOf(
            "ordinal",
            cc::fieldOf("integer", cx::concat({withOrdinalEnding(written, ending), cx::remove(".")})));
    };
    const cx::Fst following = followingCapitalisedWord();
    std::vector<cx::Fst> afterContext;
    for (const auto &[ending, contextWords] : contextWordTokens(language.tables))
        afterContext.push_back(cx::concat({contextWords, cc::gapBlanks(), ordinalToken(ending), following}));
    const cx::Fst reader = cx::optimize(cc::classTokenReader("ordinal", cc::sayField("integer")));
    return {
        {cx::optimize(cx::unite(afterContext)), reader},
        {cx::optimize(cx::concat({ordinalToken(words.wordOf("ordinal_ending_alone")), following})), reader}};
}

} // namespace lexaro::fst::grammars::de
