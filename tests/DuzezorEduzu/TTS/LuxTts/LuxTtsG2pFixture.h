#pragma once
#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsG2p.h"
#include "tests/support/RawDeflateWriter.h"
#include "tests/support/TempFolder.h"

#include <fstream>
#include <string>

namespace luxtts_test {

inline void writeBytes(const std::filesystem::path &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A converter read from a lexicon (TSV text, compressed here) and an auxiliary JSON text.
inline DuzezorEduzu::LuxTtsG2p makeG2p(const std::string &lexiconTsv, const std::string &auxJson) {
    test_support::TempFolder folder("luxtts-g2p");
    writeBytes(folder.path() / "lexicon.tsv.gz", test_support::rawDeflate(lexiconTsv));
    writeBytes(folder.path() / "aux.json", auxJson);
    return DuzezorEduzu::LuxTtsG2p(folder.path() / "lexicon.tsv.gz", folder.path() / "aux.json");
}

// Columns: key, mid, final, unstr, vowel, pause, start, rvar. The pronunciations are made up; what
// matters is which variant a context picks.
inline const std::string fixtureLexicon =
    "hello\th\u0259l\u02C8o\u028A\n"
    "world\tw\u02C8\u025C\u02D0ld\n"
    "polish\tp\u02C8\u0251l\u026A\u0283\n"
    "Polish\tp\u02C8o\u028Al\u026A\u0283\n"
    "don't\td\u02C8o\u028Ant\n"
    "dog\td\u02C8\u0254\u0261\n"
    "cat\tk\u02C8\u00E6t\n"
    "bus\tb\u02C8\u028Cs\n"
    "wish\tw\u02C8\u026A\u0283\n"
    "phone\tf\u02C8o\u028An\n"
    "wait\tw\u02C8e\u026At\n"
    "now\tna\u028A\tn\u02C8a\u028A\n"
    "so\ts\u02C8o\u028A\n"
    "yes\tj\u02C8\u025Bs\t\t\t\tj\u02C8\u025B\u02D0s\n"
    "oh\t\u02C8o\u028A\n"
    "no\tn\u02C8o\u028A\t\t\t\tn\u02C8o\u028A\u02D0\n"
    "he\th\u02C8i\u02D0\n"
    "said\ts\u02C8\u025Bd\t\t\t\ts\u02C8\u025B\u02D0d\n"
    "today\tt\u0259d\u02C8e\u026A\n"
    "example\t\u026A\u0261z\u02C8\u00E6mp\u0259l\n"
    "com\tk\u02C8\u0251\u02D0m\n"
    "wow\tw\u02C8a\u028A\n"
    "great\t\u0261\u0279\u02C8e\u026At\n"
    "what\tw\u02C8\u028Ct\n"
    "why\tw\u02C8a\u026A\n"
    "a\t\u0250\n"
    "b\tb\u02C8i\u02D0\n"
    "of\t\u028Cv\n"
    "course\tk\u02C8\u0254\u02D0\u0279s\n"
    "not\tn\u02C8\u0251\u02D0t\n"
    "thank\t\u03B8\u02C8\u00E6\u014Bk\n"
    "you\tj\u02C8u\u02D0\n"
    "all\t\u02C8\u0254\u02D0l\n"
    "well\tw\u02C8\u025Bl\n"
    "then\t\u00F0\u02C8\u025Bn\n"
    "go\t\u0261\u02C8o\u028A\n"
    "good\t\u0261\u02C8\u028Ad\n"
    "night\tn\u02C8a\u026At\n"
    "record\t\u0279\u02C8\u025Bk\u0254\u02D0\u0279d\n"
    "records\t\u0279\u02C8\u025Bk\u0254\u02D0\u0279dz\n"
    "read\t\u0279\u02C8i\u02D0d\n"
    "quickly\tkw\u02C8\u026Akli\n"
    "to\tt\u028A\n"
    "will\tw\u026Al\n"
    "had\th\u00E6d\n"
    "the\t\u00F0\u0259\t\t\t\u00F0i\t\t\t\u00F0\u025A\n"
    "apple\t\u02C8\u00E6p\u0259l\n"
    "red\t\u0279\u02C8\u025Bd\n"
    "far\tf\u02C8\u0251\t\tf\u0251\tf\u02C8\u0251\u0279\n"
    "at\t\u02C8\u00E6t\t\t\u0259t\t\u02C8\u00E6\u027E\n"
    "lot\tl\u02C8\u0251t\t\tl\u0251d\tl\u02C8\u0251\u027E\n"
    "uh\t\u028C\n"
    "away\t\u0250w\u02C8e\u026A\n"
    "see\ts\u02C8i\u02D0\n"
    "nasa\tn\u02C8\u00E6s\u0259\n"
    "usa\tju\u02D0s\u0259\n"
    "e-mail\t\u02C8i\u02D0me\u026Al\n"
    "mail\tm\u02C8e\u026Al\n"
    "up\t\u02C8\u028Cp\t\u02C8\u028Cp\u02D0\n"
    "start\tst\u02C8\u0251\u02D0\u0279t\t\t\t\t\t\u02CCst\u0251\u02D0\u0279t\n"
    "but\tb\u028Ct\n"
    "and\t\u00E6nd\n";

inline const std::string fixtureAux = R"({
  "phrases": {
    "of course": {"mid": "\u0259v k\u02C8\u0254\u02D0\u0279s"},
    "of course not": {"mid": "\u0259v k\u02CC\u0254\u02D0\u0279s n\u02C8\u0251\u02D0t"},
    "thank you": {"final": "\u03B8\u02C8\u00E6\u014Bkju\u02D0"},
    "well then": {"start": "w\u025Bl\u00F0\u02C8\u025Bn"},
    "good night": {"start": "\u0261\u028Adn\u02C8a\u026At", "flags": ["$atend"]},
    "new york": {"mid": "nu\u02D0 j\u02C8\u0254\u02D0\u0279k", "midcap": "n\u02C8u\u02D0 j\u02C8\u0254\u02D0\u0279k"}
  },
  "homographs": {
    "record": {"verb": "\u0279\u026Ak\u02C8\u0254\u02D0\u0279d", "noun": "\u0279\u02C8\u025Bk\u025Ad"},
    "records": {"verb": "\u0279\u026Ak\u02C8\u0254\u02D0\u0279dz"},
    "read": {"past": "\u0279\u02C8\u025Bd"}
  },
  "flag_sets": {
    "verbf": ["to", "will", "did"],
    "verbsf": ["he"],
    "pastf": ["had", "is"],
    "nounf": ["the", "i"],
    "verbextend": ["not"],
    "pause": ["but"],
    "brk": ["and"],
    "allcaps": ["nasa", "usa"],
    "abbrev": ["usa"]
  },
  "letters": {
    "a": "\u02C8e\u026A", "b": "b\u02C8i\u02D0", "c": "s\u02C8i\u02D0", "i": "\u02C8a\u026A",
    "n": "\u02C8\u025Bn", "s": "\u02C8\u025Bs", "u": "j\u02C8u\u02D0", "z": "z\u02C8i\u02D0"
  }
})";

inline const DuzezorEduzu::LuxTtsG2p &fixtureG2p() {
    static const DuzezorEduzu::LuxTtsG2p g2p = makeG2p(fixtureLexicon, fixtureAux);
    return g2p;
}

} // namespace luxtts_test
