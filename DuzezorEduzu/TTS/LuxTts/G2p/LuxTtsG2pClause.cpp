#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsG2p.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsG2pSets.h"
#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsG2pText.h"

#include <algorithm>

namespace DuzezorEduzu {

namespace {
namespace LuxTtsClauseDetail {

bool usable(const LuxTtsG2p::PhraseEntry &entry, bool atStart, bool atEnd) {
    if (entry.mid || entry.midcap || entry.vowel || entry.rvar)
        return true;
    if (atEnd && entry.final)
        return true;
    return atStart && (entry.start || entry.startcap) && (!entry.atEndOnly || atEnd);
}

struct Counters {
    int verbCountdown = 0;
    int verbsCountdown = 0;
    int pastCountdown = 0;
    int nounCountdown = 0;
    int sinceBreak = 0; // items since the last break
};

std::string contractionBaseOf(const std::string &lw) {
    using LuxTtsG2pText::endsWith;
    for (const auto &[contraction, base] : LuxTtsG2pSets::contractionBase)
        if (lw == contraction)
            return std::string(base);
    if (endsWith(lw, "n't"))
        return lw.substr(0, lw.size() - 3);
    if (endsWith(lw, "'ll"))
        return "will";
    if (endsWith(lw, "'ve"))
        return "have";
    if (endsWith(lw, "'s"))
        return "is";
    return lw;
}

} // namespace LuxTtsClauseDetail
} // namespace

std::vector<LuxTtsG2p::Unit> LuxTtsG2p::clauseUnits(const std::vector<Item> &items, bool clauseInitial,
                                                    const std::vector<bool> &breakBefore) const {
    const auto flagged = [&](std::size_t k) { return k < breakBefore.size() && breakBefore[k]; };
    std::vector<Unit> units;
    std::size_t i = 0;
    while (i < items.size()) {
        const Item &item = items[i];
        if (item.kind != Item::Kind::word) {
            units.push_back(
                {item.kind == Item::Kind::hyph ? Unit::Kind::hyph : Unit::Kind::literal, nullptr, i, 1});
            ++i;
            continue;
        }
        const std::size_t longest = std::min(maxPhraseLength_, items.size() - i);
        std::size_t taken = 1;
        const PhraseEntry *phrase = nullptr;
        for (std::size_t n = longest; n >= 2 && !phrase; --n) {
            bool words = true;
            for (std::size_t k = i; k < i + n && words; ++k)
                words = items[k].kind == Item::Kind::word && (k == i || !flagged(k));
            if (!words)
                continue;
            std::string key;
            for (std::size_t k = i; k < i + n; ++k) {
                if (k > i)
                    key += ' ';
                key += UnicodeUtf8::lowercased(items[k].text);
            }
            const PhraseEntry *entry = phrases_.find(key);
            if (!entry)
                continue;
            const bool atEnd = i + n == items.size();
            const bool atStart = clauseInitial && i == 0;
            if (LuxTtsClauseDetail::usable(*entry, atStart, atEnd)) {
                phrase = entry;
                taken = n;
            }
        }
        units.push_back(phrase ? Unit{Unit::Kind::phrase, phrase, i, taken}
                               : Unit{Unit::Kind::word, nullptr, i, 1});
        i += taken;
    }
    return units;
}

std::vector<LuxTtsG2p::UnitContext> LuxTtsG2p::clauseContext(const std::vector<Unit> &units,
                                                             const std::vector<Item> &items,
                                                             const std::vector<bool> &breakBefore) const {
    using LuxTtsG2pText::endsWith;
    LuxTtsClauseDetail::Counters counters;
    std::vector<UnitContext> contexts(units.size());
    for (std::size_t u = 0; u < units.size(); ++u) {
        const Unit &unit = units[u];
        UnitContext &context = contexts[u];
        if (unit.start < breakBefore.size() && breakBefore[unit.start])
            counters.sinceBreak = 0;
        std::string lower; // of a word unit's word
        if (unit.kind == Unit::Kind::word) {
            const std::string &w = items[unit.start].text;
            lower = UnicodeUtf8::lowercased(w);
            // The key comes from the words before; this word's own effect starts with the next one.
            if (counters.verbCountdown > 0)
                context.homographKey = "verb";
            else if (counters.verbsCountdown > 0 && endsWith(lower, "s"))
                context.homographKey = "verb";
            else if (counters.pastCountdown > 0)
                context.homographKey = "past";
            else if (counters.nounCountdown > 0)
                context.homographKey = "noun";
            if (pauseWords_.contains(lower) && counters.sinceBreak > 1 && unit.start + 1 != items.size()) {
                context.pause = true;
                counters.sinceBreak = 0;
            }
        }
        for (std::size_t k = unit.start; k < unit.start + unit.length; ++k) {
            if (items[k].kind == Item::Kind::word) {
                const std::string &w = items[k].text;
                // Without a typographic apostrophe the folded lower case is the lower case.
                const bool reuse = unit.kind == Unit::Kind::word && w.find("\u2019") == std::string::npos;
                const std::string lw = reuse ? std::move(lower) : LuxTtsG2pText::lowerFolded(w);
                bool extends = false;
                // A lower-case "i" is not the pronoun and sets nothing.
                if (!(lw == "i" && w != "I")) {
                    const std::string base = LuxTtsClauseDetail::contractionBaseOf(lw);
                    if (pastf_.contains(base)) {
                        counters.pastCountdown = 3;
                        counters.verbCountdown = 0;
                        counters.nounCountdown = 0;
                    } else if (verbf_.contains(base)) {
                        counters.verbCountdown = 2;
                        counters.verbsCountdown = 0;
                        counters.nounCountdown = 0;
                    } else if (verbsf_.contains(base)) {
                        counters.verbsCountdown = 2;
                        counters.verbCountdown = 0;
                        counters.pastCountdown = 0;
                        counters.nounCountdown = 0;
                    } else if (nounf_.contains(base)) {
                        counters.nounCountdown = 2;
                        counters.verbCountdown = 0;
                        counters.verbsCountdown = 0;
                        counters.pastCountdown = 0;
                    }
                    extends = verbextend_.contains(base);
                }
                if (!extends)
                    for (int *countdown : {&counters.verbCountdown, &counters.verbsCountdown,
                                           &counters.pastCountdown, &counters.nounCountdown})
                        if (*countdown > 0)
                            --*countdown;
            }
            if (!context.pause)
                ++counters.sinceBreak;
        }
    }
    return contexts;
}

} // namespace DuzezorEduzu
