#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsG2p.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsG2pSets.h"
#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsG2pText.h"

namespace DuzezorEduzu {

namespace {
namespace LuxTtsSelectionDetail {

constexpr std::string_view linkingR = "\u0279";
constexpr std::string_view flap = "\u027E";

// Both tests are false when no phone follows.
bool rTest(std::string_view nextFirstPhone) {
    return nextFirstPhone == linkingR;
}

bool vowelTest(std::string_view nextFirstPhone) {
    return !nextFirstPhone.empty() && LuxTtsG2pSets::holds(LuxTtsG2pSets::vowelScalars, nextFirstPhone);
}

std::string text(std::string_view view) {
    return std::string(view);
}

} // namespace LuxTtsSelectionDetail
} // namespace

std::string LuxTtsG2p::reducedForm(const Row &row, const Selection &state) {
    using namespace LuxTtsSelectionDetail;
    const std::string_view unstr = *row.unstr;
    if (!vowelTest(state.nextFirstPhone) || !row.vowel || row.mid.empty())
        return text(unstr);
    const std::string_view vowel = *row.vowel;
    const std::string_view c = UnicodeUtf8::lastCharacter(row.mid);
    const bool unstrEndsWithC = UnicodeUtf8::lastCharacter(unstr) == c;
    // The vowel-context form links with "ɹ" or flaps the final consonant: carry that over.
    if (UnicodeUtf8::canonicallyEqual(text(row.mid) + text(linkingR), vowel) && unstrEndsWithC)
        return text(unstr) + text(linkingR);
    const std::string_view midWithoutC = row.mid.substr(0, row.mid.size() - c.size());
    if (UnicodeUtf8::canonicallyEqual(text(midWithoutC) + text(flap), vowel)) {
        if (!unstrEndsWithC)
            return text(unstr);
        const std::string_view lastOfUnstr = UnicodeUtf8::lastCharacter(unstr);
        return text(unstr.substr(0, unstr.size() - lastOfUnstr.size())) + text(flap);
    }
    return text(unstr);
}

std::string LuxTtsG2p::fromRow(const Row &row, bool atStart, bool atEnd, const Selection &state,
                               bool startVariant) {
    using namespace LuxTtsSelectionDetail;
    if (atEnd)
        return text(row.final.value_or(row.mid));
    if (row.unstr && !state.stressedAfter && !state.nextIsBreak)
        return reducedForm(row, state);
    if (state.nextIsBreak)
        return text(row.pause.value_or(row.mid));
    if (rTest(state.nextFirstPhone) && row.rvar)
        return text(*row.rvar);
    if (vowelTest(state.nextFirstPhone) && row.vowel)
        return text(*row.vowel);
    if (startVariant && atStart && row.start)
        return text(*row.start);
    return text(row.mid);
}

bool LuxTtsG2p::spelledOut(std::string_view word) const {
    return LuxTtsG2pText::isAllCaps(word) && LuxTtsG2pText::consistsOfLetters(word) &&
           !allcapsWords_.contains(UnicodeUtf8::lowercased(word));
}

std::string LuxTtsG2p::selectWord(std::string_view word, const UnitContext &context, bool atStart, bool atEnd,
                                  const Selection &state) const {
    if (spelledOut(word))
        return spellLetters(word);
    if (context.homographKey)
        if (const auto *readings = homographs_.find(UnicodeUtf8::lowercased(word)))
            if (const std::string *reading = readings->find(*context.homographKey))
                return *reading;
    const auto row = lookup(word);
    if (!row)
        return oovPron(word);
    return fromRow(*row, atStart, atEnd, state, true);
}

std::string LuxTtsG2p::selectHyph(const std::vector<std::string> &parts, bool atStart, bool atEnd,
                                  const Selection &state) const {
    std::string joined;
    for (const std::string &part : parts) {
        if (!joined.empty())
            joined += '-';
        joined += part;
    }
    if (const auto row = lookup(joined))
        return fromRow(*row, atStart, atEnd, state, true);
    // Unknown as a whole: the parts written together, only the last one reading its context.
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string &part = parts[i];
        if (i + 1 < parts.size()) {
            const auto row = lookup(part);
            out += row ? std::string(row->mid) : oovPron(part);
        } else if (spelledOut(part)) {
            out += spellLetters(part);
        } else if (const auto row = lookup(part)) {
            out += fromRow(*row, atStart, atEnd, state, false);
        } else {
            out += oovPron(part);
        }
    }
    return out;
}

std::string LuxTtsG2p::selectPhrase(const PhraseEntry &entry, const std::vector<Item> &items,
                                    const Unit &unit, bool atStart, bool atEnd,
                                    const Selection &state) const {
    using namespace LuxTtsSelectionDetail;
    const std::string_view firstWord = items[unit.start].text;
    const std::string_view firstCharacter =
        firstWord.empty() ? std::string_view() : UnicodeUtf8::characters(firstWord).front();
    const bool capitalised = !firstCharacter.empty() && UnicodeUtf8::isUppercase(firstCharacter) &&
                             UnicodeUtf8::isLetter(firstCharacter);
    if (atStart) {
        if (capitalised && entry.startcap)
            return *entry.startcap;
        if (entry.start)
            return *entry.start;
    }
    if (atEnd && entry.final)
        return *entry.final;
    if (!atEnd && !state.nextIsBreak) {
        if (rTest(state.nextFirstPhone) && entry.rvar)
            return *entry.rvar;
        if (vowelTest(state.nextFirstPhone) && entry.vowel)
            return *entry.vowel;
    }
    if (!atEnd) {
        if (capitalised && entry.midcap)
            return *entry.midcap;
        if (entry.mid)
            return *entry.mid;
    }
    std::string out;
    for (std::size_t k = unit.start; k < unit.start + unit.length; ++k) {
        const std::string &word = items[k].text;
        if (k > unit.start) // a space after every piece, an empty one too: it is what the next word reads
            out += ' ';
        const auto row = lookup(word);
        if (!row)
            out += oovPron(word);
        else if (atEnd && k + 1 == unit.start + unit.length)
            out += row->final.value_or(row->mid);
        else
            out += row->mid;
    }
    return out;
}

std::vector<std::string> LuxTtsG2p::phonemizeClause(const std::vector<Item> &items, bool clauseInitial,
                                                    const std::vector<bool> &breakBefore) const {
    const std::vector<Unit> units = clauseUnits(items, clauseInitial, breakBefore);
    const std::vector<UnitContext> contexts = clauseContext(units, items, breakBefore);
    // Filled in place and never resized, so nextFirstPhone can point into the unit after.
    std::vector<std::string> prons(units.size());
    Selection state;
    for (std::size_t u = units.size(); u-- > 0;) {
        const Unit &unit = units[u];
        const bool atEnd = unit.start + unit.length == items.size();
        const bool atStart = clauseInitial && unit.start == 0;
        const Item &first = items[unit.start];
        std::string pron;
        switch (unit.kind) {
        case Unit::Kind::phrase:
            pron = selectPhrase(*unit.phrase, items, unit, atStart, atEnd, state);
            break;
        case Unit::Kind::word:
            pron = selectWord(first.text, contexts[u], atStart, atEnd, state);
            break;
        case Unit::Kind::hyph:
            pron = selectHyph(first.parts, atStart, atEnd, state);
            break;
        case Unit::Kind::literal:
            pron = first.text;
            break;
        }
        prons[u] = std::move(pron);
        if (prons[u].find(LuxTtsG2pSets::primaryStress) != std::string::npos)
            state.stressedAfter = true;
        state.nextFirstPhone = firstPhone(prons[u]);
        state.nextIsBreak = contexts[u].pause || (unit.start < breakBefore.size() && breakBefore[unit.start]);
    }
    return prons;
}

} // namespace DuzezorEduzu
