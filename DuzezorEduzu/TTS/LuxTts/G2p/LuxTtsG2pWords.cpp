#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsG2p.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsG2pSets.h"
#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsG2pText.h"
#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsLexicon.h"

namespace DuzezorEduzu {

namespace {
namespace LuxTtsWordDetail {

bool isStressMark(std::string_view ch) {
    return ch == LuxTtsG2pSets::primaryStress || ch == LuxTtsG2pSets::secondaryStress;
}

} // namespace LuxTtsWordDetail
} // namespace

std::optional<LuxTtsG2p::Row> LuxTtsG2p::exactRow(std::string_view key) const {
    return CanonicalKeys::withCanonicalKey(key, [this](std::string_view canonical) -> std::optional<Row> {
        const auto rest = lexicon_->find(canonical);
        if (!rest)
            return std::nullopt;
        return Lexicon::rowOf(*rest);
    });
}

std::optional<LuxTtsG2p::Row> LuxTtsG2p::lookup(std::string_view word) const {
    std::string folded;
    if (word.find("\u2019") != std::string_view::npos) {
        folded = LuxTtsG2pText::foldApostrophes(word);
        word = folded;
    }
    if (auto row = exactRow(word))
        return row;
    return exactRow(UnicodeUtf8::lowercased(word));
}

std::string LuxTtsG2p::letterNameWithStress(std::string_view pron, std::string_view mark) {
    std::string out;
    out.reserve(pron.size() + mark.size());
    bool marked = false;
    UnicodeUtf8::forEachCharacter(pron, [&](std::string_view ch) {
        if (LuxTtsWordDetail::isStressMark(ch))
            return;
        if (!marked && LuxTtsG2pSets::holds(LuxTtsG2pSets::vowelScalars, ch)) {
            out += mark;
            marked = true;
        }
        out += ch;
    });
    if (!marked)
        out.insert(0, mark);
    return out;
}

std::string LuxTtsG2p::spellLetters(std::string_view word) const {
    const std::string lower = UnicodeUtf8::lowercased(word);
    std::vector<std::string_view> letters;
    UnicodeUtf8::forEachCharacter(lower, [&](std::string_view ch) {
        if (UnicodeUtf8::isLetter(ch))
            letters.push_back(ch);
    });
    std::string out;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        const std::string *name = letters_.find(letters[i]);
        const std::string_view mark =
            i + 1 == letters.size() ? LuxTtsG2pSets::primaryStress : LuxTtsG2pSets::secondaryStress;
        out += letterNameWithStress(name ? std::string_view(*name) : std::string_view(), mark);
    }
    return out;
}

std::string LuxTtsG2p::suffixS(std::string_view pron) {
    if (pron.empty())
        return std::string(pron);
    const std::string_view last = UnicodeUtf8::lastCharacter(pron);
    // "ʃ" is in both sets; the sibilant test comes first.
    if (LuxTtsG2pSets::holds(LuxTtsG2pSets::sibilant, last))
        return std::string(pron) + "\u026Az";
    if (LuxTtsG2pSets::holds(LuxTtsG2pSets::voiceless, last))
        return std::string(pron) + "s";
    return std::string(pron) + "z";
}

std::string_view LuxTtsG2p::firstPhone(std::string_view pron) {
    for (UnicodeUtf8::CharacterCursor cursor(pron); !cursor.atEnd(); cursor.advance())
        if (!LuxTtsWordDetail::isStressMark(cursor.peek()))
            return cursor.peek();
    return {};
}

std::vector<std::string> LuxTtsG2p::camelParts(std::string_view word) {
    const std::vector<std::string_view> chars = UnicodeUtf8::characters(word);
    const std::size_t n = chars.size();
    const auto joined = [&](std::size_t from, std::size_t to) {
        std::string part;
        for (std::size_t k = from; k < to; ++k)
            part += chars[k];
        return part;
    };
    const auto continuesPart = [&](std::size_t k) {
        return chars[k] == "'" || UnicodeUtf8::isLowercase(chars[k]);
    };
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < n) {
        std::string part;
        if (UnicodeUtf8::isUppercase(chars[i])) {
            std::size_t runEnd = i;
            while (runEnd < n && UnicodeUtf8::isUppercase(chars[runEnd]))
                ++runEnd;
            if (runEnd == n) {
                parts.push_back(joined(i, runEnd));
                break;
            }
            if (!continuesPart(runEnd)) {
                parts.push_back(joined(i, runEnd));
                i = runEnd;
                continue;
            }
            // The run's last capital begins the lower-case part that follows it.
            parts.push_back(joined(i, runEnd - 1));
            part = chars[runEnd - 1];
            i = runEnd;
        } else {
            part = chars[i++];
        }
        while (i < n && continuesPart(i))
            part += chars[i++];
        parts.push_back(std::move(part));
    }
    std::erase_if(parts, [](const std::string &part) { return part.empty(); });
    return parts;
}

std::string LuxTtsG2p::oovPron(std::string_view word) const {
    using LuxTtsG2pText::endsWith;
    const std::string lw = LuxTtsG2pText::lowerFolded(word);
    for (std::string_view possessive : {std::string_view("'s"), std::string_view("s'")}) {
        if (!endsWith(lw, possessive))
            continue;
        const std::string base =
            LuxTtsG2pText::foldApostrophes(std::string_view(lw).substr(0, lw.size() - 2));
        if (const auto row = lookup(base))
            return suffixS(row->mid);
    }
    if (endsWith(lw, "s"))
        if (const auto row = lookup(std::string_view(lw).substr(0, lw.size() - 1)))
            return suffixS(row->mid);
    if (LuxTtsG2pText::isAllCaps(word) && word.find('\'') == std::string_view::npos)
        return spellLetters(word);
    const std::vector<std::string> parts = camelParts(word);
    if (parts.size() < 2)
        return spellLetters(word);
    std::string out;
    for (const std::string &part : parts) {
        if (&part != &parts.front()) // after an empty piece too, as the word-by-word reading of a phrase
            out += ' ';
        if (UnicodeUtf8::characterCount(part) == 1 && UnicodeUtf8::isLetter(part)) {
            const std::string *name = letters_.find(UnicodeUtf8::lowercased(part));
            out += letterNameWithStress(name ? std::string_view(*name) : std::string_view(),
                                        LuxTtsG2pSets::primaryStress);
        } else if (const auto row = lookup(part)) {
            out += row->mid;
        } else {
            // A part is one case run, so this ends by spelling at the latest.
            out += oovPron(part);
        }
    }
    return out;
}

} // namespace DuzezorEduzu
