// The input is a serialised SentencePiece model (tokenizer.model of a PocketTTS language pack): the
// protobuf reader, the tables built from its pieces and the Viterbi segmentation over them. A model
// that cannot be read must fail with ParseError only.
#include "DuzezorEduzu/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.h"
#include "tests/fuzz/TtsFuzzFiles.h"

#include <cstdint>
#include <span>
#include <string_view>

using DuzezorEduzu::SentencePieceTokenizer;
namespace SentencePieceProto = DuzezorEduzu::SentencePieceProto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const std::string_view bytes = tts_fuzz::inputText(data, size);
    try {
        const SentencePieceTokenizer tokenizer(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
        // Texts with spaces, accents in both normal forms, a byte-fallback scalar and invalid UTF-8;
        // then the model's own bytes as text, so its pieces are found.
        for (const std::string_view text :
             {std::string_view("Hello world, ça va?"), std::string_view("cafe\xcc\x81 caf\xc3\xa9 \xf0\x9f\x98\x80"),
              std::string_view("a\xff\xfe b  c")}) {
            for (const int id : tokenizer.encode(text))
                if (id < 0 || static_cast<std::size_t>(id) >= tokenizer.pieces().size())
                    __builtin_trap();
        }
        for (const int id : tokenizer.encode(bytes.substr(0, 256)))
            if (id < 0 || static_cast<std::size_t>(id) >= tokenizer.pieces().size())
                __builtin_trap();
    } catch (const SentencePieceProto::ParseError &) {
    }
    return 0;
}
