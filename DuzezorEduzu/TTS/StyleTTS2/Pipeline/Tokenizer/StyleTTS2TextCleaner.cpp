#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

namespace DuzezorEduzu::StyleTTS2TextCleaner {

const std::vector<std::string> &symbols() {
    static const std::vector<std::string> table = [] {
        std::vector<std::string> out{std::string(padSymbol)};
        for (std::string_view part : {punctuation, letters, ipaLetters})
            for (std::string_view character : UnicodeUtf8::characters(part))
                out.emplace_back(character);
        return out;
    }();
    return table;
}

const CanonicalStringMap<int32_t> &dictionary() {
    static const CanonicalStringMap<int32_t> map = [] {
        CanonicalStringMap<int32_t> out;
        const auto &table = symbols();
        out.reserve(table.size());
        for (std::size_t id = 0; id < table.size(); ++id)
            out.insertOrAssign(table[id], static_cast<int32_t>(id));
        return out;
    }();
    return map;
}

int vocabularySize() {
    return static_cast<int>(symbols().size());
}

std::vector<int32_t> encode(std::string_view text, bool prependPad) {
    const auto &map = dictionary();
    std::vector<int32_t> ids;
    ids.reserve(text.size() + (prependPad ? 1 : 0));
    if (prependPad)
        ids.push_back(0);
    UnicodeUtf8::forEachCharacter(text, [&](std::string_view character) {
        if (const int32_t *id = map.find(character))
            ids.push_back(*id);
    });
    return ids;
}

} // namespace DuzezorEduzu::StyleTTS2TextCleaner
