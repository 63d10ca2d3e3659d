#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.h"

#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "platform/text/UnicodeText.h"

#include <system_error>

namespace DuzezorEduzu {

namespace {

// LF, VT, FF, CR, CR LF, U+0085, U+2028, U+2029.
std::size_t lineBreakLength(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '\r')
        return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    if (c == '\n' || c == '\v' || c == '\f')
        return 1;
    if (text.substr(at, 2) == "\u0085")
        return 2;
    if (text.substr(at, 3) == "\u2028" || text.substr(at, 3) == "\u2029")
        return 3;
    return 0;
}

CanonicalStringSet readJapaneseWordList(const std::filesystem::path &path) {
    const std::string contents = readFileContents(path);
    if (!platform::text::UnicodeText::isValidUtf8(contents))
        throw std::filesystem::filesystem_error("Not valid UTF-8", path,
                                                std::make_error_code(std::errc::illegal_byte_sequence));
    CanonicalStringSet words;
    std::size_t lineStart = 0;
    auto takeLine = [&](std::size_t end) {
        const std::string line = UnicodeUtf8::trimmedBlanks(std::string_view(contents).substr(lineStart, end - lineStart));
        if (!line.empty())
            words.insert(line);
    };
    for (std::size_t at = 0; at < contents.size();) {
        if (const std::size_t length = lineBreakLength(contents, at); length > 0) {
            takeLine(at);
            at += length;
            lineStart = at;
        } else {
            ++at;
        }
    }
    takeLine(contents.size());
    return words;
}

} // namespace

JapaneseG2P::JapaneseG2P(const std::filesystem::path &directory)
    : tokenizer_(std::make_shared<const JapaneseMecabDictionary>(directory)),
      dictionaryWords_(readJapaneseWordList(directory / "ja_words.txt")) {}

std::string JapaneseG2P::phonemize(std::string_view text) {
    const std::lock_guard lock(mutex_);
    const std::string trimmed = UnicodeUtf8::trimmedWhiteSpace(text);
    if (trimmed.empty())
        throw KokoroAneError::inputProcessingFailed("Japanese G2P received empty text.");
    std::string phonemes = JapaneseCutlet::phonemize(trimmed, tokenizer_, dictionaryWords_);
    if (phonemes.empty())
        throw KokoroAneError::inputProcessingFailed("Japanese G2P produced no phonemes for '" + std::string(text) +
                                                    "'.");
    return phonemes;
}

} // namespace DuzezorEduzu
