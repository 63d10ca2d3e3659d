// The word tables of the French rules. Function-local statics: built once, safe against a
// concurrent first use.
#include "DuzezorEduzu/TTS/KokoroAne/G2P/French/FrenchPhonology.h"

namespace DuzezorEduzu::FrenchPhonology {

const std::vector<Phrase> &phrases() {
    static const std::vector<Phrase> table{
        {{"tout", "le", "monde"}, "tulmˈɔ̃d"}, {{"parce", "que"}, "paʁskˌə"}, {{"est-ce", "que"}, "ɛs kə"},
        {{"c'est-à-dire"}, "sɛtadˈiʁ"},       {{"etc"}, "ɛtseteʁˈa"},
    };
    return table;
}

const CanonicalStringMap<std::string> &citationOverrides() {
    static const CanonicalStringMap<std::string> map{
        {"est", "ɛ"},    {"plus", "ply"}, {"tous", "tu"}, {"un", "œ̃"},    {"six", "sis"}, {"dix", "dis"},
        {"fils", "fis"}, {"y", "i"},      {"os", "ɔs"},   {"ai", "e"},    {"es", "ɛ"},    {"as", "a"},
        {"eu", "y"},     {"eus", "y"},    {"eut", "y"},   {"août", "ut"}, {"ces", "se"},  {"pays", "pɛi"},
    };
    return map;
}

const CanonicalStringMap<std::string> &elisionPrefixes() {
    static const CanonicalStringMap<std::string> map{
        {"jusqu", "ʒysk"}, {"lorsqu", "lɔʁsk"}, {"puisqu", "pɥisk"}, {"quoiqu", "kwak"}, {"qu", "k"},
        {"l", "l"},        {"d", "d"},          {"j", "ʒ"},          {"m", "m"},         {"n", "n"},
        {"s", "s"},        {"t", "t"},          {"c", "s"},
    };
    return map;
}

const CanonicalStringMap<std::string> &letterNames() {
    static const CanonicalStringMap<std::string> map{
        {"a", "a"},  {"b", "be"},      {"c", "se"},  {"d", "de"},    {"e", "ə"},   {"f", "ɛf"}, {"g", "ʒe"},
        {"h", "aʃ"}, {"i", "i"},       {"j", "ʒi"},  {"k", "ka"},    {"l", "ɛl"},  {"m", "ɛm"}, {"n", "ɛn"},
        {"o", "o"},  {"p", "pe"},      {"q", "ky"},  {"r", "ɛʁ"},    {"s", "ɛs"},  {"t", "te"}, {"u", "y"},
        {"v", "ve"}, {"w", "dubləve"}, {"x", "iks"}, {"y", "iɡʁɛk"}, {"z", "zɛd"},
    };
    return map;
}

const CanonicalStringMap<std::string> &reducedClitics() {
    static const CanonicalStringMap<std::string> map{{"je", "ʒ"}, {"ce", "s"}};
    return map;
}

const CanonicalStringSet &unstressedClitics() {
    static const CanonicalStringSet set{"il", "ils", "on", "vous", "nous", "tu",  "le",
                                        "la", "les", "en", "y",    "lui",  "leur"};
    return set;
}

const CanonicalStringSet &unstressedWords() {
    static const CanonicalStringSet set{
        "de",     "les",   "la",    "et",    "le",    "des",    "à",      "un",     "est",    "du",
        "en",     "une",   "que",   "qui",   "a",     "il",     "pour",   "dans",   "plus",   "sur",
        "au",     "ce",    "ou",    "se",    "qu",    "leur",   "aux",    "par",    "comme",  "mais",
        "autres", "vous",  "ne",    "tout",  "y",     "ils",    "on",     "leurs",  "peu",    "tous",
        "son",    "elle",  "cette", "car",   "ces",   "sa",     "autre",  "elles",  "toute",  "ses",
        "chaque", "sans",  "sous",  "nous",  "entre", "très",   "nos",    "dont",   "où",     "vos",
        "tel",    "quand", "lors",  "vers",  "eu",    "toutes", "tels",   "près",   "non",    "celles",
        "furent", "me",    "ceux",  "notre", "quel",  "cet",    "telle",  "quelle", "je",     "ni",
        "mes",    "chez",  "ça",    "quant", "dès",   "votre",  "faut",   "sommes", "l",      "d",
        "j",      "m",     "n",     "s",     "t",     "c",      "jusqu",  "lorsqu", "puisqu", "te",
        "tu",     "mon",   "ma",    "ton",   "ta",    "pas",    "contre",
    };
    return set;
}

const CanonicalStringSet &secondaryWords() {
    static const CanonicalStringSet set{
        "avec",    "aussi",     "plusieurs", "cela",    "ainsi",     "beaucoup", "après",
        "plupart", "quelques",  "encore",    "soit",    "assez",     "parmi",    "toujours",
        "afin",    "presque",   "alors",     "avant",   "mieux",     "durant",   "tandis",
        "rien",    "depuis",    "comment",   "quelque", "néanmoins", "jamais",   "loin",
        "autour",  "toutefois", "lorsque",   "puisque", "lui",
    };
    return set;
}

const CanonicalStringSet &pauseMarks() {
    static const CanonicalStringSet set{",",      ".", "!", "?",  ";",      ":",     "\u2014",
                                        "\u2026", "(", ")", "\"", "\u201c", "\u201d"};
    return set;
}

const CanonicalStringSet &sLiaisonWords() {
    static const CanonicalStringSet set{"plus",     "nous",   "vous",  "sous",  "dans", "pas",    "mais",
                                        "très",     "jamais", "trois", "moins", "puis", "depuis", "alors",
                                        "toujours", "après",  "dès",   "chez",  "assez"};
    return set;
}

const CanonicalStringSet &voicedFinalS() {
    static const CanonicalStringSet set{"six", "dix"};
    return set;
}

const CanonicalStringSet &nasalLiaisonWords() {
    static const CanonicalStringSet set{"en",    "on",   "un",  "bien",    "son",   "mon", "ton",
                                        "aucun", "rien", "bon", "certain", "plein", "lun"};
    return set;
}

const CanonicalStringSet &tLiaisonWords() {
    static const CanonicalStringSet set{"tout",   "sont",    "ont",    "fait",  "peut",  "doit",
                                        "vont",   "font",    "dont",   "quand", "grand", "petit",
                                        "avant",  "pendant", "devant", "était", "est",   "soit",
                                        "furent", "sept",    "huit",   "vingt", "fort"};
    return set;
}

} // namespace DuzezorEduzu::FrenchPhonology
