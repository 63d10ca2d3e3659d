#include "DuzezorEduzu/TTS/KokoroAne/G2P/English/KokoroAnePossessiveChain.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "platform/text/UnicodeText.h"

#include <algorithm>
#include <stdexcept>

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

// Where the second character of the text ends, when a third follows; npos otherwise. A prefix of the text
// that runs past that point has at least three characters: character boundaries depend only on what
// stands before them and the one scalar after, so a prefix keeps every boundary of the text inside it.
std::size_t secondCharacterEndBeforeAThird(std::string_view text) {
    UnicodeUtf8::CharacterCursor cursor(text);
    cursor.advance();
    cursor.advance();
    return cursor.atEnd() ? std::string_view::npos : cursor.offset();
}

} // namespace

KokoroAnePossessiveChain::KokoroAnePossessiveChain(std::string_view word)
    : word_(word), bounds_(possessiveBoundaries(word)) {
    rebase(word.size());
    levels_.push_back(describe(word.size(), bounds_.size() - 1, baseLowered_.size(), baseKey_.size()));
}

void KokoroAnePossessiveChain::rebase(std::size_t end) {
    const std::string_view word = word_.substr(0, end);
    baseLowered_ =
        needsLowering(word) ? std::string_view(storage_.emplace_back(UnicodeUtf8::lowercased(word))) : word;
    baseKey_ = keepsEveryCharacterInKey(baseLowered_)
                   ? baseLowered_
                   : std::string_view(storage_.emplace_back(keyOf(baseLowered_)));
    baseSecondCharacterEnd_ = secondCharacterEndBeforeAThird(baseLowered_);
}

KokoroAnePossessiveChain::Level KokoroAnePossessiveChain::describe(std::size_t end, std::size_t count,
                                                                   std::size_t lowered, std::size_t key) {
    Level level;
    level.word = word_.substr(0, end);
    level.characters = count;
    // Lower case is the same scalar by scalar wherever it stands, but for a capital sigma, which is final
    // when no cased letter follows it past case-ignorable ones (such as "'"). A level that ends with the
    // letter s has a cased letter after every sigma in it, as the base has, so it lowers to the start of
    // the base's lowered form; any other level (the last of a chain) is lowered afresh.
    if (end < word_.size() && !(level.word.ends_with('s') || level.word.ends_with('S'))) {
        rebase(end);
        lowered = baseLowered_.size();
        key = baseKey_.size();
    }
    level.lowered = baseLowered_.substr(0, lowered);
    level.key = baseKey_.substr(0, key);

    if (!level.lowered.ends_with("'s"))
        return level;
    if (count < 3)
        return level;
    const std::size_t stemEnd = bounds_[count - 2];
    if (word_.substr(bounds_[count - 3], stemEnd - bounds_[count - 3]) == "'")
        return level;
    level.hasStem = true;
    level.possessive = baseSecondCharacterEnd_ < lowered;
    return level;
}

const KokoroAnePossessiveChain::Level &KokoroAnePossessiveChain::at(std::size_t k) {
    while (levels_.size() <= k) {
        const Level &last = levels_.back();
        // Only a level with a stem has a next one: past it there is no stem to cut.
        if (!last.hasStem)
            throw std::out_of_range("KokoroAnePossessiveChain: level k = " + std::to_string(k) + " is past the last of " +
                                    std::to_string(levels_.size()));
        const std::size_t count = last.characters;
        const std::size_t stemEnd = bounds_[count - 2];
        const std::string_view cut = last.word.substr(stemEnd);
        std::size_t lowered = last.lowered.size(), key = last.key.size();
        if (cut.size() == 2) {
            // "'s" or "'S": two bytes of the lowered form and of the key.
            lowered -= 2;
            key -= 2;
        } else if (platform::text::UnicodeText::isValidUtf8(cut)) {
            // Two characters of more bytes (a mark or a prepended sign with the apostrophe): what they
            // lower to alone is as long as what they lower to in the word, since a sigma's two forms
            // have one length. Valid text after the stem also leaves the stem's own bytes read the same.
            const std::string cutLowered =
                needsLowering(cut) ? UnicodeUtf8::lowercased(cut) : std::string(cut);
            lowered -= cutLowered.size();
            key -= keepsEveryCharacterInKey(cutLowered) ? cutLowered.size() : keyOf(cutLowered).size();
        } else {
            rebase(stemEnd);
            lowered = baseLowered_.size();
            key = baseKey_.size();
        }
        levels_.push_back(describe(stemEnd, count - 2, lowered, key));
    }
    return levels_[k];
}

} // namespace DuzezorEduzu
