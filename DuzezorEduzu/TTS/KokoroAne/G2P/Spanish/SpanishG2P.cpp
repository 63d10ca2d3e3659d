// The sentence level of the Spanish front end: tokens, stress classes, acronyms, the exception
// lexicon, the allophones that depend on the neighbouring word, and the assembly.
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Spanish/SpanishG2P.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Spanish/SpanishG2PTables.h"

namespace DuzezorEduzu::SpanishG2P {

namespace SpanishSentenceDetail {

constexpr char32_t primaryMark = U'\u02c8';
constexpr char32_t secondaryMark = U'\u02cc';

inline bool isStressMark(char32_t c) {
    return c == primaryMark || c == secondaryMark;
}

// Guillemets become curly quotes and apostrophes spaces, character by character, after NFC.
std::string preparedSpanishText(std::string_view text) {
    std::string composed = UnicodeUtf8::nfc(text);
    // Without either guillemet or an apostrophe there is nothing to replace.
    if (composed.find("\u00ab") == std::string::npos && composed.find("\u00bb") == std::string::npos &&
        composed.find('\'') == std::string::npos)
        return composed;
    std::string out;
    out.reserve(composed.size());
    UnicodeUtf8::forEachCharacter(composed, [&](std::string_view character) {
        if (character == "\u00ab")
            out += "\u201c";
        else if (character == "\u00bb")
            out += "\u201d";
        else if (character == "'")
            out += ' ';
        else
            out += character;
    });
    return out;
}

// A token as a view into the prepared text: a word's letters stand next to each other there.
struct TokenView {
    std::string_view text;
    bool isWord = false;
};

std::vector<TokenView> tokenViews(std::string_view text) {
    std::vector<TokenView> tokens;
    tokens.reserve(text.size() / 4 + 1);
    constexpr std::size_t none = std::string_view::npos;
    std::size_t wordStart = none, wordEnd = 0;
    auto emitPending = [&] {
        if (wordStart != none) {
            tokens.push_back({text.substr(wordStart, wordEnd - wordStart), true});
            wordStart = none;
        }
    };
    for (UnicodeUtf8::CharacterCursor cursor(text); !cursor.atEnd(); cursor.advance()) {
        const std::string_view character = cursor.peek();
        if (UnicodeUtf8::isLetter(character)) {
            if (wordStart == none)
                wordStart = cursor.offset();
            wordEnd = cursor.offset() + character.size();
            continue;
        }
        emitPending();
        if (UnicodeUtf8::isWhiteSpace(character) || UnicodeUtf8::isNumber(character) || character == "_")
            continue;
        tokens.push_back({character, false});
    }
    emitPending();
    return tokens;
}

// The words' isAcronym, sooner: a word of scalars below U+0300 with a lower-case ASCII letter differs
// from its upper-case form (both are their own NFC, and upper-casing changes that letter).
bool isAcronymWord(std::string_view word) {
    bool lowerAscii = false;
    for (std::size_t offset = 0; offset < word.size();) {
        const auto byte = static_cast<unsigned char>(word[offset]);
        if (byte < 0x80) {
            lowerAscii = lowerAscii || (byte >= 'a' && byte <= 'z');
            ++offset;
        } else if (UnicodeUtf8::nextScalar(word, offset) >= 0x300) {
            return isAcronym(word);
        }
    }
    return !lowerAscii && isAcronym(word);
}

// The item of token i; the token after it decides whether a function word is raised.
Item classify(const std::vector<TokenView> &tokens, std::size_t i) {
    const TokenView &token = tokens[i];
    if (!token.isWord)
        return {ItemKind::punctuation, std::string(token.text), Stress::primary};
    std::string w = UnicodeUtf8::lowercased(token.text);
    Stress stress = Tables::wordStress(w);
    // A function word before a pause, or at the very end, is stressed.
    const std::string_view nextText = i + 1 < tokens.size() ? tokens[i + 1].text : ".";
    if (stress != Stress::primary && Tables::pauseMarks().contains(nextText))
        stress = Stress::primary;
    const ItemKind kind = isAcronymWord(token.text) ? ItemKind::acronym : ItemKind::word;
    return {kind, std::move(w), stress};
}

// Replaces the last scalar of `text` with `replacement`.
void replaceLastScalar(std::string &text, std::string_view replacement) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    text.replace(start, std::string::npos, replacement);
}

// The final consonant of the word before takes the place of the next word's first sound.
void assimilateAcrossWords(std::string &previousWord, char32_t first) {
    if (previousWord.empty())
        return;
    const char32_t last = UnicodeUtf8::lastScalar(previousWord);
    if (last == U'n' && (first == U'p' || first == U'b'))
        replaceLastScalar(previousWord, "m");
    else if (last == U'n' && (first == U'\u0261' || first == U'x'))
        replaceLastScalar(previousWord, "\u014b");
    else if (last == U'd' && Tables::inScalars(U"aeiou", first))
        replaceLastScalar(previousWord, "\u00f0");
}

// The result as the entries come: each written the way join writes it, so no list of entries is kept.
// The last entry, while it is a word, can still be changed by the word after it.
class JoinedOutput {
public:
    explicit JoinedOutput(std::size_t expected) { out_.reserve(expected); }

    void add(bool isWord, std::string_view text) {
        lastIsWord_ = isWord;
        if (isWord) {
            wordStart_ = out_.size();
            out_ += text;
            wordEnd_ = out_.size();
            out_ += ' ';
        } else if (Tables::attachLeft().contains(text)) {
            while (!out_.empty() && out_.back() == ' ')
                out_.pop_back();
            out_ += text;
            out_ += ' ';
        } else if (Tables::attachRight().contains(text)) {
            out_ += text;
        } else {
            out_ += text;
            out_ += ' ';
        }
    }

    bool lastIsWord() const { return lastIsWord_; }
    // The last entry, a word: only a single space has been written after it.
    std::string lastWord() const { return out_.substr(wordStart_, wordEnd_ - wordStart_); }
    void replaceLastWord(const std::string &word) {
        out_.replace(wordStart_, wordEnd_ - wordStart_, word);
        wordEnd_ = wordStart_ + word.size();
    }

    std::string finish() const { return UnicodeUtf8::trimmedBlanks(out_); }

private:
    std::string out_;
    bool lastIsWord_ = false;
    std::size_t wordStart_ = 0, wordEnd_ = 0;
};

// Lower-casing a word of Latin-1 letters gives Latin-1 letters, which lower-casing and NFC keep.
bool isLatin1(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80)
            continue;
        if ((byte != 0xC2 && byte != 0xC3) || i + 1 >= text.size() ||
            (static_cast<unsigned char>(text[i + 1]) & 0xC0) != 0x80)
            return false;
        ++i;
    }
    return true;
}

// The first and last scalars of the phones that are not stress marks (stripStress without the copy);
// none for phones of stress marks alone.
struct BarePhoneEnds {
    bool empty = true;
    char32_t first = 0;
    char32_t last = 0;
};

BarePhoneEnds barePhoneEnds(std::string_view phones) {
    BarePhoneEnds ends;
    UnicodeUtf8::forEachScalar(phones, [&](char32_t c) {
        if (isStressMark(c))
            return;
        if (ends.empty)
            ends.first = c;
        ends.empty = false;
        ends.last = c;
    });
    return ends;
}

const std::string *lexiconEntry(const KokoroAneLexicon &lexicon, const std::string &word) {
    if (const auto *entry = lexicon.caseSensitive.find(word))
        return entry;
    if (lexicon.lower.empty())
        return nullptr;
    return lexicon.lower.find(UnicodeUtf8::lowercased(word));
}

} // namespace SpanishSentenceDetail

std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    for (const auto &view : SpanishSentenceDetail::tokenViews(text))
        tokens.push_back({std::string(view.text), view.isWord});
    return tokens;
}

bool isAcronym(std::string_view word) {
    const std::string lower = UnicodeUtf8::lowercased(word);
    if (!UnicodeUtf8::canonicallyEqual(word, UnicodeUtf8::uppercased(word)) ||
        UnicodeUtf8::canonicallyEqual(word, lower))
        return false;
    const std::vector<std::string_view> letters = UnicodeUtf8::characters(lower);
    for (std::string_view letter : letters)
        if (!Tables::letterNames().contains(letter))
            return false;
    const std::size_t length = UnicodeUtf8::characterCount(word);
    if (length == 1)
        return !Tables::inScalars(U"aeiouy", Tables::soleScalar(letters.front()));
    if (length > 5)
        return false;
    for (std::string_view letter : letters) {
        const char32_t c = Tables::soleScalar(letter);
        if (Tables::inScalars(Tables::vowelLetters, c) || c == U'y')
            return false;
    }
    return true;
}

std::string spell(std::string_view word) {
    std::vector<std::string> names;
    const std::string lower = UnicodeUtf8::lowercased(word);
    for (std::string_view letter : UnicodeUtf8::characters(lower))
        if (const auto *name = Tables::letterNames().find(letter))
            names.push_back(phonemizeWord(*name, Stress::primary));
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i + 1 == names.size()) {
            out += names[i];
            continue;
        }
        // Every name but the last carries only secondary stress.
        UnicodeUtf8::forEachScalar(names[i], [&](char32_t c) {
            UnicodeUtf8::appendScalar(
                out, c == SpanishSentenceDetail::primaryMark ? SpanishSentenceDetail::secondaryMark : c);
        });
    }
    return out;
}

std::string applyAllophones(std::string_view phones, std::optional<char32_t> previous, bool firstPhoneOnly) {
    using SpanishSentenceDetail::isStressMark;
    std::string out;
    out.reserve(phones.size() + 4);
    std::size_t handled = 0;
    for (std::size_t offset = 0; offset < phones.size();) {
        const std::size_t start = offset;
        const char32_t c = UnicodeUtf8::nextScalar(phones, offset);
        // A scalar written as it is read: its own bytes, unless they were an invalid sequence.
        auto keep = [&] {
            if (c == U'\uFFFD')
                UnicodeUtf8::appendScalar(out, c);
            else
                out.append(phones, start, offset - start);
        };
        if (isStressMark(c) || (firstPhoneOnly && handled >= 1)) {
            keep();
            continue;
        }
        std::optional<char32_t> next;
        for (std::size_t ahead = offset; ahead < phones.size();) {
            const char32_t d = UnicodeUtf8::nextScalar(phones, ahead);
            if (!isStressMark(d)) {
                next = d;
                break;
            }
        }
        const bool quietPreceded = !previous || Tables::inScalars(Tables::nasals, *previous);
        const bool voicedContext =
            next && !quietPreceded &&
            (Tables::inScalars(Tables::vocalicPhones, *next) || Tables::inScalars(U"\u027elwjr", *next));
        // What is written for c: one scalar, or "p" and the length mark.
        char32_t written[2] = {c, 0};
        std::size_t writtenCount = 1;
        if (c == U'b' && !quietPreceded && next != U't')
            written[0] = U'\u03b2';
        else if (c == U'd' && voicedContext)
            written[0] = U'\u00f0';
        else if (c == U'\u0261' && voicedContext)
            written[0] = U'\u0263';
        else if (c == U'n' && next && Tables::inScalars(U"bpf", *next))
            written[0] = U'm';
        else if (c == U'n' && (next == U'\u0261' || next == U'x'))
            written[0] = U'\u014b';
        else if (c == U'p' && next == U't')
            written[writtenCount++] = U'\u02d0';
        if (written[0] == c)
            keep();
        else
            UnicodeUtf8::appendScalar(out, written[0]);
        if (writtenCount == 2)
            UnicodeUtf8::appendScalar(out, written[1]);
        previous = written[writtenCount - 1];
        ++handled;
    }
    return out;
}

std::string stripStress(std::string_view phones) {
    std::string out;
    out.reserve(phones.size());
    UnicodeUtf8::forEachScalar(phones, [&](char32_t c) {
        if (!SpanishSentenceDetail::isStressMark(c))
            UnicodeUtf8::appendScalar(out, c);
    });
    return out;
}

std::string join(const std::vector<OutputEntry> &entries) {
    SpanishSentenceDetail::JoinedOutput out(0);
    for (const OutputEntry &entry : entries)
        out.add(entry.isWord, entry.text);
    return out.finish();
}

std::string phonemize(std::string_view text, const KokoroAneLexicon &lexicon) {
    const std::string prepared = SpanishSentenceDetail::preparedSpanishText(text);
    const std::vector<SpanishSentenceDetail::TokenView> tokens = SpanishSentenceDetail::tokenViews(prepared);

    SpanishSentenceDetail::JoinedOutput output(2 * prepared.size() + 16);
    bool afterPause = true;
    std::optional<char32_t> previousPhone;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Item item = SpanishSentenceDetail::classify(tokens, i);
        if (item.kind == ItemKind::punctuation) {
            output.add(false, item.text);
            if (Tables::pauseMarks().contains(item.text)) {
                afterPause = true;
                previousPhone.reset();
            }
            continue;
        }
        std::string phones;
        bool lexiconHit = false;
        if (item.kind == ItemKind::acronym) {
            phones = spell(item.text);
        } else if (const std::string *entry = item.stress == Stress::primary
                                                  ? SpanishSentenceDetail::lexiconEntry(lexicon, item.text)
                                                  : nullptr) {
            phones = *entry;
            lexiconHit = true;
        } else if (item.text == "y") {
            phones = "i";
        } else if (SpanishSentenceDetail::isLatin1(item.text)) {
            phones = phonemizeLowercaseWord(item.text, item.stress);
        } else {
            phones = phonemizeWord(item.text, item.stress);
        }

        std::string pronounced =
            applyAllophones(phones, afterPause ? std::nullopt : previousPhone, lexiconHit);
        const SpanishSentenceDetail::BarePhoneEnds bare = SpanishSentenceDetail::barePhoneEnds(pronounced);
        if (!afterPause && output.lastIsWord() && !bare.empty) {
            std::string previousWord = output.lastWord();
            SpanishSentenceDetail::assimilateAcrossWords(previousWord, bare.first);
            output.replaceLastWord(previousWord);
        }
        output.add(true, pronounced);
        if (!bare.empty) {
            afterPause = false;
            previousPhone = bare.last;
        }
    }
    return output.finish();
}

} // namespace DuzezorEduzu::SpanishG2P
