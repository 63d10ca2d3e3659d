#include "platform/text/ContextLexicalTagger.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace platform::text {

namespace {

constexpr std::array<std::string_view, 20> kNounOpeners = {
    "the", "a",   "an",  "this",  "that", "these", "those", "my",  "your", "his",
    "her", "its", "our", "their", "each", "every", "no",    "any", "some", "per"};

constexpr std::array<std::string_view, 8> kVerbOpeners = {"to", "i", "you", "he", "she", "it", "we", "they"};

bool isTaggerWordByte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '\'';
}

std::string asciiLowerWord(std::string_view word) {
    std::string out(word);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

void ContextLexicalTagger::setText(std::string text) {
    text_ = std::move(text);
    words_.clear();
    for (std::size_t k = 0; k < text_.size();) {
        if (!isTaggerWordByte(text_[k])) {
            ++k;
            continue;
        }
        const std::size_t begin = k;
        while (k < text_.size() && isTaggerWordByte(text_[k]))
            ++k;
        words_.emplace_back(begin, k);
    }
}

LexicalClass ContextLexicalTagger::lexicalClass(std::size_t utf8Offset) const {
    const auto word = std::find_if(words_.begin(), words_.end(), [&](const auto &range) {
        return utf8Offset >= range.first && utf8Offset < range.second;
    });
    if (word == words_.end())
        return LexicalClass::none;
    if (word == words_.begin())
        return LexicalClass::other;
    const auto &previous = *(word - 1);
    const std::string before =
        asciiLowerWord(std::string_view(text_).substr(previous.first, previous.second - previous.first));
    if (std::find(kNounOpeners.begin(), kNounOpeners.end(), before) != kNounOpeners.end())
        return LexicalClass::noun;
    if (std::find(kVerbOpeners.begin(), kVerbOpeners.end(), before) != kVerbOpeners.end())
        return LexicalClass::verb;
    return LexicalClass::other;
}

} // namespace platform::text
