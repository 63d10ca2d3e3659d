#include "lexaro/fst/grammars/LanguageGrammars.h"

#include "lexaro/fst/compiler/Tags.h"
#include "lexaro/fst/grammars/de/GermanGrammars.h"
#include "lexaro/fst/grammars/en/EnglishGrammars.h"
#include "lexaro/fst/grammars/es/SpanishGrammars.h"
#include "lexaro/fst/grammars/fr/FrenchGrammars.h"
#include "lexaro/fst/grammars/hi/HindiGrammars.h"
#include "lexaro/fst/grammars/ja/JapaneseGrammars.h"
#include "lexaro/fst/grammars/zh/MandarinGrammars.h"

namespace lexaro::fst::grammars {

namespace {

struct LanguageShape {
    const char *code;
    bool joinedWithoutSpaces;
    bool hasPost;
};

// In the order of the members in the library.
constexpr LanguageShape kLanguageShapes[] = {
    {"de", false, false}, {"en", false, true}, {"es", false, false}, {"fr", false, false},
    {"hi", false, true},  {"ja", true, false}, {"zh", true, false},
};

LanguageGrammars passThrough(const LanguageShape &shape) {
    LanguageGrammars grammars{shape.code, compiler::nameFallbackClassify(shape.joinedWithoutSpaces),
                              compiler::nameFallbackVerbalize(shape.joinedWithoutSpaces), std::nullopt};
    if (shape.hasPost)
        grammars.post = compiler::identityPost();
    return grammars;
}

} // namespace

std::vector<LanguageGrammars> buildLanguages(const std::filesystem::path &sources) {
    std::vector<LanguageGrammars> languages;
    for (const auto &shape : kLanguageShapes) {
        const std::string_view code = shape.code;
        if (code == "de")
            languages.push_back(de::buildGerman(sources / "de"));
        else if (code == "en")
            languages.push_back(en::buildEnglish(sources / "en"));
        else if (code == "es")
            languages.push_back(es::buildSpanish(sources / "es"));
        else if (code == "fr")
            languages.push_back(fr::buildFrench(sources / "fr"));
        else if (code == "hi")
            languages.push_back(hi::buildHindi(sources / "hi"));
        else if (code == "ja")
            languages.push_back(ja::buildJapanese(sources / "ja"));
        else if (code == "zh")
            languages.push_back(zh::buildMandarin(sources / "zh"));
        else
            languages.push_back(passThrough(shape));
    }
    return languages;
}

} // namespace lexaro::fst::grammars
