// The sentence level of the Spanish front end: tokens, stress classes, acronyms, the exception
// lexicon, the allophones that depend on the neighbouring word, and the assembly.
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Spanish/SpanishG2P.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Spanish/SpanishG2PTables.h"

namespace DuzezorEduzu::SpanishG2P {

namespace SpanishSentenceDetail {

constexpr char32_t primaryMark = U'\u02c8';
constexpr char32_t secondaryMark = U'\u02cc';

bool isStressMark(char32_t c) {
    return c == primaryMark || c == secondaryMark;
}

// Guillemets become curly quotes and apostrophes spaces, character by character, after NFC.
std::string preparedSpanishText(std::string_view text) {
    const std::string composed = UnicodeUtf8::nfc(text);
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

// The item of token i; the token after it decides whether a function word is raised.
Item classify(const std::vector<Token> &tokens, std::size_t i) {
    const Token &token = tokens[i];
    if (!token.isWord)
        return {ItemKind::punctuation, token.text, Stress::primary};
    std::string w = UnicodeUtf8::lowercased(token.text);
    Stress stress = Tables::unstressedWords().contains(w)  ? Stress::none
                    : Tables::secondaryWords().contains(w) ? Stress::secondary
                                                           : Stress::primary;
    // A function word before a pause, or at the very end, is stressed.
    const std::string_view nextText = i + 1 < tokens.size() ? std::string_view(tokens[i + 1].text) : ".";
    if (stress != Stress::primary && Tables::pauseMarks().contains(nextText))
        stress = Stress::primary;
    const ItemKind kind = isAcronym(token.text) ? ItemKind::acronym : ItemKind::word;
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

const std::string *lexiconEntry(const KokoroAneLexicon &lexicon, const std::string &word) {
    if (const auto *entry = lexicon.caseSensitive.find(word))
        return entry;
    return lexicon.lower.find(UnicodeUtf8::lowercased(word));
}

} // namespace SpanishSentenceDetail

std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    tokens.reserve(text.size() / 4 + 1);
    std::string pending;
    auto emitPending = [&] {
        if (!pending.empty()) {
            tokens.push_back({std::move(pending), true});
            pending.clear();
        }
    };
    UnicodeUtf8::forEachCharacter(text, [&](std::string_view character) {
        if (UnicodeUtf8::isLetter(character)) {
            pending += character;
            return;
        }
        emitPending();
        if (UnicodeUtf8::isWhiteSpace(character) || UnicodeUtf8::isNumber(character) || character == "_")
            return;
        tokens.push_back({std::string(character), false});
    });
    emitPending();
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
    const std::u32string s = UnicodeUtf8::scalars(phones);
    std::string out;
    out.reserve(phones.size() + 4);
    std::size_t handled = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char32_t c = s[i];
        if (isStressMark(c) || (firstPhoneOnly && handled >= 1)) {
            UnicodeUtf8::appendScalar(out, c);
            continue;
        }
        std::optional<char32_t> next;
        for (std::size_t j = i + 1; j < s.size(); ++j)
            if (!isStressMark(s[j])) {
                next = s[j];
                break;
            }
        const bool quietPreceded = !previous || Tables::inScalars(Tables::nasals, *previous);
        const bool voicedContext =
            next && !quietPreceded &&
            (Tables::inScalars(Tables::vocalicPhones, *next) || Tables::inScalars(U"\u027elwjr", *next));
        std::u32string written(1, c);
        if (c == U'b' && !quietPreceded && next != U't')
            written = U"\u03b2";
        else if (c == U'd' && voicedContext)
            written = U"\u00f0";
        else if (c == U'\u0261' && voicedContext)
            written = U"\u0263";
        else if (c == U'n' && next && Tables::inScalars(U"bpf", *next))
            written = U"m";
        else if (c == U'n' && (next == U'\u0261' || next == U'x'))
            written = U"\u014b";
        else if (c == U'p' && next == U't')
            written = U"p\u02d0";
        for (char32_t w : written)
            UnicodeUtf8::appendScalar(out, w);
        previous = written.back();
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
    std::string out;
    for (const OutputEntry &entry : entries) {
        if (entry.isWord) {
            out += entry.text;
            out += ' ';
        } else if (Tables::attachLeft().contains(entry.text)) {
            while (!out.empty() && out.back() == ' ')
                out.pop_back();
            out += entry.text;
            out += ' ';
        } else if (Tables::attachRight().contains(entry.text)) {
            out += entry.text;
        } else {
            out += entry.text;
            out += ' ';
        }
    }
    return UnicodeUtf8::trimmedBlanks(out);
}

std::string phonemize(std::string_view text, const KokoroAneLexicon &lexicon) {
    const std::vector<Token> tokens = tokenize(SpanishSentenceDetail::preparedSpanishText(text));

    std::vector<OutputEntry> output;
    output.reserve(tokens.size());
    bool afterPause = true;
    std::optional<char32_t> previousPhone;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Item item = SpanishSentenceDetail::classify(tokens, i);
        if (item.kind == ItemKind::punctuation) {
            output.push_back({false, item.text});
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
        } else {
            phones = phonemizeWord(item.text, item.stress);
        }

        std::string pronounced =
            applyAllophones(phones, afterPause ? std::nullopt : previousPhone, lexiconHit);
        const std::string bare = stripStress(pronounced);
        if (!afterPause && !output.empty() && output.back().isWord && !bare.empty())
            SpanishSentenceDetail::assimilateAcrossWords(output.back().text, UnicodeUtf8::firstScalar(bare));
        output.push_back({true, std::move(pronounced)});
        if (!bare.empty()) {
            afterPause = false;
            previousPhone = UnicodeUtf8::lastScalar(bare);
        }
    }
    return join(output);
}

} // namespace DuzezorEduzu::SpanishG2P
