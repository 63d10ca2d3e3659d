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

// How many characters of a text end at or before `end`, given its boundaries.
std::size_t charactersBefore(const std::vector<std::size_t> &bounds, std::size_t end) {
    // Boundaries below end, 0 among them; end itself closes the last character.
    return static_cast<std::size_t>(std::lower_bound(bounds.begin(), bounds.end(), end) - bounds.begin());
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
    levels_.push_back(describe(word.size()));
}

void KokoroAnePossessiveChain::rebase(std::size_t end) {
    const std::string_view word = word_.substr(0, end);
    baseEnd_ = end;
    baseLowered_ =
        needsLowering(word) ? std::string_view(storage_.emplace_back(UnicodeUtf8::lowercased(word))) : word;
    baseKey_ = keepsEveryCharacterInKey(baseLowered_)
                   ? baseLowered_
                   : std::string_view(storage_.emplace_back(keyOf(baseLowered_)));
    baseLoweredBounds_ = possessiveBoundaries(baseLowered_);
}

KokoroAnePossessiveChain::Level KokoroAnePossessiveChain::describe(std::size_t end) {
    Level level;
    level.word = word_.substr(0, end);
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
    // Without its last two characters (at most the whole word's boundaries below end, and end).
    const std::size_t count = charactersBefore(bounds_, end);
    if (count < 3)
        return level;
    const std::size_t stemEnd = bounds_[count - 2];
    if (word_.substr(bounds_[count - 3], stemEnd - bounds_[count - 3]) == "'")
        return level;
    level.hasStem = true;
    level.possessive = charactersBefore(baseLoweredBounds_, level.lowered.size()) >= 3;
    return level;
}

const KokoroAnePossessiveChain::Level &KokoroAnePossessiveChain::at(std::size_t k) {
    while (levels_.size() <= k) {
        const Level &last = levels_.back();
        const std::size_t count = charactersBefore(bounds_, last.word.size());
        const std::size_t stemEnd = bounds_[count - 2];
        // A cut of anything but the two bytes "'s" leaves no tail to cut the lowered form by.
        if (last.word.size() - stemEnd != 2)
            rebase(stemEnd);
        levels_.push_back(describe(stemEnd));
    }
    return levels_[k];
}

} // namespace DuzezorEduzu
