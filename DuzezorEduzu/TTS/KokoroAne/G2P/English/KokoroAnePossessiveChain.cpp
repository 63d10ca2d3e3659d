#include "DuzezorEduzu/TTS/KokoroAne/G2P/English/KokoroAnePossessiveChain.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

#include <algorithm>

namespace DuzezorEduzu {

namespace {

std::vector<std::size_t> possessiveBoundaries(std::string_view text) {
    std::vector<std::size_t> bounds{0};
    for (std::string_view character : UnicodeUtf8::characters(text))
        bounds.push_back(bounds.back() + character.size());
    return bounds;
}

bool needsLowering(std::string_view word) {
    return std::any_of(word.begin(), word.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z');
    });
}

bool keepsEveryCharacterInKey(std::string_view lowered) {
    return std::all_of(lowered.begin(), lowered.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\''; });
}

std::string keyOf(std::string_view lowered) {
    std::string key;
    key.reserve(lowered.size());
    for (std::size_t offset = 0; offset < lowered.size();) {
        const std::size_t start = offset;
        const char32_t c = UnicodeUtf8::nextScalar(lowered, offset);
        if (c == U'\'' || UnicodeUtf8::isLetterOrMark(c) || UnicodeUtf8::isDecimalDigit(c))
            key.append(lowered, start, offset - start);
    }
    return key;
}

} // namespace

KokoroAnePossessiveChain::KokoroAnePossessiveChain(std::string_view word)
    : word_(word), bounds_(possessiveBoundaries(word)) {
    rebase(word.size());
    levels_.push_back(describe(word.size(), bounds_.size() - 1));
}

void KokoroAnePossessiveChain::rebase(std::size_t end) {
    const std::string_view word = word_.substr(0, end);
    baseEnd_ = end;
    baseLowered_ =
        needsLowering(word) ? std::string_view(storage_.emplace_back(UnicodeUtf8::lowercased(word))) : word;
    baseKey_ = keepsEveryCharacterInKey(baseLowered_)
                   ? baseLowered_
                   : std::string_view(storage_.emplace_back(keyOf(baseLowered_)));
    baseLoweredCharacters_ = UnicodeUtf8::characterCount(baseLowered_);
}

KokoroAnePossessiveChain::Level KokoroAnePossessiveChain::describe(std::size_t end, std::size_t count) {
    Level level;
    level.word = word_.substr(0, end);
    level.characters = count;
    // Below the base only "'s" pairs were cut, and "'", "s" and "S" lower-case and key to themselves. Lower
    // case looks at what follows a letter only for a final sigma, so a level that still ends with a letter
    // s lowers to the base's lowered form without its tail; any other level is lowered afresh.
    const std::size_t cut = baseEnd_ - end;
    if (cut > 0 && !(level.word.ends_with('s') || level.word.ends_with('S')))
        rebase(end);
    level.lowered = baseLowered_.substr(0, baseLowered_.size() - (baseEnd_ - end));
    level.key = baseKey_.substr(0, baseKey_.size() - (baseEnd_ - end));

    if (!level.lowered.ends_with("'s"))
        return level;
    if (count < 3)
        return level;
    const std::size_t stemEnd = bounds_[count - 2];
    if (word_.substr(bounds_[count - 3], stemEnd - bounds_[count - 3]) == "'")
        return level;
    level.hasStem = true;
    // Each byte cut from the base's lowered form was a character of its own.
    level.possessive = baseLoweredCharacters_ - (baseEnd_ - end) >= 3;
    return level;
}

const KokoroAnePossessiveChain::Level &KokoroAnePossessiveChain::at(std::size_t k) {
    while (levels_.size() <= k) {
        const Level &last = levels_.back();
        const std::size_t count = last.characters;
        const std::size_t stemEnd = bounds_[count - 2];
        // A cut of anything but the two bytes "'s" leaves no tail to cut the lowered form by.
        if (last.word.size() - stemEnd != 2)
            rebase(stemEnd);
        levels_.push_back(describe(stemEnd, count - 2));
    }
    return levels_[k];
}

} // namespace DuzezorEduzu
