#include "DuzezorEduzu/TTS/KokoroAne/G2P/Spanish/SpanishG2PTables.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

namespace DuzezorEduzu::SpanishG2P::Tables {

// Function-local statics: built once, safe against a concurrent first use.

const CanonicalStringSet &unstressedWords() {
    static const CanonicalStringSet set{"de", "la",  "el",  "en",   "que", "y",     "los", "a",   "las",
                                        "se", "del", "con", "su",   "por", "o",     "al",  "sus", "si",
                                        "lo", "le",  "sin", "tras", "e",   "quien", "u",   "nos", "mis",
                                        "me", "te",  "mi",  "tu",   "tus", "les",   "os"};
    return set;
}

const CanonicalStringSet &secondaryWords() {
    static const CanonicalStringSet set{"para",     "como",     "entre",  "pero",     "cuando",  "sobre",
                                        "desde",    "hacia",    "hasta",  "quienes",  "bajo",    "aunque",
                                        "donde",    "mientras", "porque", "nuestros", "nuestra", "nuestro",
                                        "nuestras", "ante",     "cuanto"};
    return set;
}

const CanonicalStringSet &pauseMarks() {
    static const CanonicalStringSet set{",", ".", "!",      "?",      ";",  ":",      "\u2014", "\u2026",
                                        "(", ")", "\u00ab", "\u00bb", "\"", "\u201c", "\u201d"};
    return set;
}

const CanonicalStringSet &attachLeft() {
    static const CanonicalStringSet set{",", ".", "!", "?", ";", ":", "\u2026", ")", "\u00bb", "\u201d"};
    return set;
}

const CanonicalStringSet &attachRight() {
    static const CanonicalStringSet set{"\u00bf", "\u00a1", "(", "\u00ab", "\u201c"};
    return set;
}

const CanonicalStringMap<std::string> &letterNames() {
    static const CanonicalStringMap<std::string> map{
        {"a", "a"},       {"b", "be"},   {"c", "ce"},   {"d", "de"},       {"e", "e"},
        {"f", "efe"},     {"g", "ge"},   {"h", "ache"}, {"i", "i"},        {"j", "jota"},
        {"k", "ka"},      {"l", "ele"},  {"m", "eme"},  {"n", "ene"},      {"\u00f1", "e\u00f1e"},
        {"o", "o"},       {"p", "pe"},   {"q", "cu"},   {"r", "ere"},      {"s", "ese"},
        {"t", "te"},      {"u", "u"},    {"v", "uve"},  {"w", "uvedoble"}, {"x", "equis"},
        {"y", "igriega"}, {"z", "zeta"},
    };
    return map;
}

const CanonicalStringSet &onsetClusters() {
    static const CanonicalStringSet set{"p\u027e",      "b\u027e", "t\u027e", "d\u027e", "k\u027e",
                                        "\u0261\u027e", "f\u027e", "pl",      "bl",      "kl",
                                        "\u0261l",      "fl",      "tl"};
    return set;
}

const CanonicalStringMap<std::string> &fallingDiphthongs() {
    static const CanonicalStringMap<std::string> map{
        {"ai", "I"},       {"au", "W"},  {"ei", "A"},       {"oi", "o\u026a"},
        {"eu", "e\u028a"}, {"ui", "uj"}, {"ou", "o\u028a"},
    };
    return map;
}

char32_t soleScalar(std::string_view character) {
    if (character.size() == 1)
        return static_cast<unsigned char>(character[0]) < 0x80 ? static_cast<char32_t>(character[0])
                                                               : noSoleScalar;
    if (character.empty())
        return noSoleScalar;
    std::size_t end = 0;
    const char32_t first = UnicodeUtf8::nextScalar(character, end);
    // A lone scalar below U+0300 is its own NFC form.
    if (end == character.size() && first < 0x300)
        return first;
    const std::string normalized = UnicodeUtf8::nfc(character);
    std::size_t offset = 0;
    const char32_t c = UnicodeUtf8::nextScalar(normalized, offset);
    return offset == normalized.size() ? c : noSoleScalar;
}

} // namespace DuzezorEduzu::SpanishG2P::Tables
