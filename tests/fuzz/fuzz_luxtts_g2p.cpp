// The LuxTTS English G2P resources: the raw-DEFLATE lexicon (.tsv.gz) and the auxiliary JSON (phrases,
// homographs, flag sets, letter names), then a conversion over what was read. The first byte chooses
// which file the rest of the input is, the other being a small valid one:
//   0: the compressed lexicon as stored; 1: the lexicon's text (compressed here, so the line reader
//   sees it); 2: the auxiliary JSON.
// Files that cannot be used must fail with LuxTtsError or the JSON parser's own errors.
#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsG2p.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsError.h"
#include "tests/fuzz/TtsFuzzFiles.h"
#include "tests/support/RawDeflateWriter.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

using DuzezorEduzu::LuxTtsError;
using DuzezorEduzu::LuxTtsG2p;

namespace {

const std::string luxLexicon = "hello\th\u0259l\u02C8o\u028A\n"
                               "world\tw\u02C8\u025C\u02D0ld\n"
                               "the\t\u00F0\u0259\t\t\t\u00F0i\t\t\t\u00F0\u025A\n"
                               "record\t\u0279\u02C8\u025Bk\u0254\u02D0\u0279d\n"
                               "of\t\u028Cv\n"
                               "course\tk\u02C8\u0254\u02D0\u0279s\n"
                               "start\tst\u02C8\u0251\u02D0\u0279t\t\t\t\t\t\u02CCst\u0251\u02D0\u0279t\n";

const std::string luxAux = R"({
  "phrases": {"of course": {"mid": "\u0259v k\u02C8\u0254\u02D0\u0279s", "flags": ["$atend"]}},
  "homographs": {"record": {"verb": "\u0279\u026Ak\u02C8\u0254\u02D0\u0279d", "noun": "\u0279\u02C8\u025Bk\u025Ad"}},
  "flag_sets": {"verbf": ["to"], "nounf": ["the"], "pause": ["but"], "allcaps": ["nasa"], "abbrev": []},
  "letters": {"a": "\u02C8e\u026A", "n": "\u02C8\u025Bn", "s": "\u02C8\u025Bs"}
})";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    static const tts_fuzz::ScratchFolder folder("fuzz-luxtts-g2p");
    static const std::string validLexicon = test_support::rawDeflate(luxLexicon);
    if (size < 1)
        return 0;
    const std::string_view rest = tts_fuzz::inputText(data + 1, size - 1);
    const int mode = data[0] % 3;
    const auto lexicon = folder.write(LuxTtsG2p::lexiconFileName,
                                      mode == 0   ? std::string(rest)
                                      : mode == 1 ? test_support::rawDeflate(rest)
                                                  : validLexicon);
    const auto aux = folder.write(LuxTtsG2p::auxFileName, mode == 2 ? rest : std::string_view(luxAux));
    try {
        const LuxTtsG2p g2p(lexicon, aux);
        (void)g2p.phonemize("Hello world, of course! The record NASA kept, a start-up's records.");
        // Keys of the data read back as text, so its rows and phrases are looked up.
        (void)g2p.phonemize(rest.substr(0, 128));
    } catch (const LuxTtsError &) {
    } catch (const nlohmann::json::exception &error) {
        if (!tts_fuzz::fromJsonParser(error))
            throw;
    }
    return 0;
}
