// The term search reads prepared indexes and grows sound keys word by word. These tests compare it
// with a direct reading of the matching rules (every key computed from scratch, the head and tail
// lists scanned whole) on many generated dictionaries and texts.
#include "HarkenerCore/SoundKeyBuilder.h"
#include "HarkenerCore/TermDictionary.h"
#include "HarkenerCore/UnicodeText.h"

#include "TextTestFolder.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>

namespace {

using HarkenerCore::Change;
using HarkenerCore::SoundKeyBuilder;
using HarkenerCore::TermDictionary;
namespace UT = HarkenerCore::UnicodeText;

TEST(SoundKeyBuilder, GrowingKeysEqualTheWholeKey) {
    // Letters every rewriting rule reads or writes, plus some that no rule touches.
    const std::string letters = "phcgkquyjwxaesc";
    std::mt19937 rng(41);
    std::uniform_int_distribution<std::size_t> letter(0, letters.size() - 1);
    for (int round = 0; round < 4000; ++round) {
        SoundKeyBuilder byText, byPiece;
        std::string whole;
        int pieces = 1 + round % 6;
        for (int k = 0; k < pieces; ++k) {
            std::string piece;
            for (int n = static_cast<int>(rng() % 6); n > 0; --n)
                piece += letters[letter(rng)];
            whole += piece;
            byText.append(piece);
            byPiece.append(SoundKeyBuilder::piece(piece), piece);
            std::string expected = TermDictionary::soundKey(whole);
            ASSERT_EQ(byText.key(), expected) << whole;
            ASSERT_EQ(byText.key(), expected) << whole; // asking twice changes nothing
            ASSERT_EQ(byPiece.key(), expected) << whole;
        }
    }
}

std::vector<std::string> chars(const std::string &s) {
    return UT::characters(s);
}

std::size_t count(const std::string &s) {
    return chars(s).size();
}

std::string part(const std::string &s, bool fromEnd) {
    auto c = chars(s);
    std::size_t from = fromEnd && c.size() > 3 ? c.size() - 3 : 0, to = fromEnd ? c.size() : std::min<std::size_t>(3, c.size());
    std::string out;
    for (std::size_t i = from; i < to; ++i)
        out += c[i];
    return out;
}

// The matching rules read directly, against the dictionary's public indexes.
class Reference {
public:
    explicit Reference(TermDictionary &d) : d_(d) {
        for (const auto &t : d.terms()) {
            Term r;
            r.text = t.text;
            r.plain = TermDictionary::plain(t.text);
            r.key = TermDictionary::soundKey(t.text);
            for (const std::string &w : words(t.text))
                r.wordKeys.push_back(TermDictionary::soundKey(w));
            terms_.push_back(std::move(r));
        }
    }

    TermDictionary::Correction correct(const std::string &text) {
        icu::UnicodeString u = UT::fromUtf8(text);
        auto ranges = TermDictionary::wordRanges(text);
        std::vector<Tok> toks;
        for (const auto &r : ranges) {
            std::string w = slice(u, r.start, r.length);
            toks.push_back({r.start, r.length, w, TermDictionary::soundKey(w)});
        }
        std::string out;
        std::vector<Change> changes;
        std::size_t cursor = 0, i = 0;
        while (i < toks.size()) {
            auto match = best(i, toks, u);
            if (!match) {
                ++i;
                continue;
            }
            auto [t, len] = *match;
            std::size_t from = toks[i].start, to = toks[i + len - 1].start + toks[i + len - 1].length;
            std::string fromText = slice(u, from, to - from);
            if (d_.blocked().count(TermDictionary::plain(fromText))) {
                ++i;
                continue;
            }
            icu::UnicodeString repl = UT::fromUtf8(terms_[t].text);
            UChar32 f = u.char32At(static_cast<int32_t>(from)), g = repl.char32At(0);
            if (u_isUUppercase(f) && u_isalpha(f) && u_isULowercase(g) && u_isalpha(g)) {
                auto b = UT::characterBoundaries(repl);
                repl = UT::uppercased(icu::UnicodeString(repl, 0, b[1])) + icu::UnicodeString(repl, b[1]);
            }
            out += slice(u, cursor, from - cursor) + UT::toUtf8(repl);
            changes.push_back({fromText, UT::toUtf8(repl)});
            cursor = to;
            i += len;
        }
        out += slice(u, cursor, static_cast<std::size_t>(u.length()) - cursor);
        return {out, changes};
    }

private:
    struct Term {
        std::string text, plain, key;
        std::vector<std::string> wordKeys;
    };
    struct Tok {
        std::size_t start, length;
        std::string text, key;
    };

    static std::string slice(const icu::UnicodeString &u, std::size_t start, std::size_t length) {
        return UT::toUtf8(icu::UnicodeString(u, static_cast<int32_t>(start), static_cast<int32_t>(length)));
    }
    static std::vector<std::string> words(const std::string &text) {
        icu::UnicodeString u = UT::fromUtf8(text);
        std::vector<std::string> out;
        for (const auto &r : TermDictionary::wordRanges(text))
            out.push_back(slice(u, r.start, r.length));
        return out;
    }

    bool soundsSame(const std::vector<const Tok *> &w, const Term &term) {
        auto anyUnknown = [&] {
            for (const Tok *t : w)
                if (!d_.knows(t->text))
                    return true;
            return false;
        };
        if (w.size() == term.wordKeys.size()) {
            for (std::size_t k = 0; k < w.size(); ++k)
                if (w[k]->key != term.wordKeys[k])
                    return false;
            return anyUnknown();
        }
        if (!anyUnknown())
            return false;
        std::string joined;
        for (const Tok *t : w) {
            if (count(TermDictionary::plain(t->text)) <= 2)
                return false;
            joined += t->text;
        }
        for (const std::string &k : term.wordKeys)
            if (count(k) <= 2)
                return false;
        return count(joined) > 9;
    }

    bool oneLetterOff(const std::vector<const Tok *> &w, const Term &term) {
        if (w.size() != term.wordKeys.size())
            return false;
        std::vector<std::size_t> differ;
        for (std::size_t k = 0; k < w.size(); ++k)
            if (w[k]->key != term.wordKeys[k])
                differ.push_back(k);
        if (differ.size() != 1 || d_.knows(w[differ[0]]->text))
            return false;
        auto s = chars(w[differ[0]]->key), e = chars(term.wordKeys[differ[0]]);
        if (s.size() <= 5 || e.size() <= 5 || !TermDictionary::within1(w[differ[0]]->key, term.wordKeys[differ[0]]))
            return false;
        return s[s.size() - 1] == e[e.size() - 1] && s[s.size() - 2] == e[e.size() - 2] && s[0] == e[0];
    }

    std::optional<std::pair<std::size_t, std::size_t>> best(std::size_t i, const std::vector<Tok> &toks,
                                                            const icu::UnicodeString &u) {
        static const std::set<std::string> letterNames = {
            "a",    "bi",   "ci",   "di",    "e",   "effe",    "gi",     "acca",     "i",
            "elle", "emme", "enne", "o",     "pi",  "cu",      "erre",   "esse",     "ti",
            "u",    "vu",   "zeta", "kappa", "ics", "ipsilon", "doppia", "doppiavu", "vi",
        };
        struct Cand {
            std::size_t t, len;
            bool near;
        };
        std::vector<Cand> cands;
        std::set<std::size_t> seen;
        for (std::size_t n = 1; n <= static_cast<std::size_t>(std::max(d_.maxWords, 1)); ++n) {
            if (i + n > toks.size())
                break;
            if (n > 1) {
                bool clean = true;
                for (int32_t k = static_cast<int32_t>(toks[i + n - 2].start + toks[i + n - 2].length);
                     k < static_cast<int32_t>(toks[i + n - 1].start); k = u.moveIndex32(k, 1)) {
                    UChar32 c = u.char32At(k);
                    if (c != u'-' && !u_isUWhiteSpace(c))
                        clean = false;
                }
                if (!clean)
                    break;
            }
            std::vector<const Tok *> w;
            std::string joined;
            for (std::size_t k = i; k < i + n; ++k) {
                w.push_back(&toks[k]);
                joined += (k > i ? " " : "") + toks[k].text;
            }
            std::string key = TermDictionary::soundKey(joined), p = TermDictionary::plain(joined);
            if (n >= 3 && std::all_of(w.begin(), w.end(), [](const Tok *t) {
                    return letterNames.count(TermDictionary::plain(t->text)) > 0;
                }))
                for (std::size_t t : d_.spokenList(key))
                    if (terms_[t].plain != p)
                        cands.push_back({t, n, false});
            if (n == 1 && !d_.knows(w[0]->text))
                for (std::size_t t : d_.spokenWordList(key))
                    cands.push_back({t, 1, false});
            if (count(key) < static_cast<std::size_t>(std::max(d_.minKey, 0)))
                continue;
            for (std::size_t t : d_.exactList(key)) {
                seen.insert(t);
                if (terms_[t].plain == p)
                    return std::nullopt;
                if (soundsSame(w, terms_[t]))
                    cands.push_back({t, n, false});
            }
            if (count(key) < static_cast<std::size_t>(std::max(d_.minNearKey, 0)))
                continue;
            std::vector<std::size_t> pool = d_.byHeadList(part(key, false));
            for (std::size_t t : d_.byTailList(part(key, true)))
                if (std::find(pool.begin(), pool.end(), t) == pool.end())
                    pool.push_back(t);
            for (std::size_t t : pool) {
                if (seen.count(t))
                    continue;
                long diff = static_cast<long>(count(key)) - static_cast<long>(count(terms_[t].key));
                if (diff >= -1 && diff <= 1 && TermDictionary::within1(key, terms_[t].key) &&
                    oneLetterOff(w, terms_[t]))
                    cands.push_back({t, n, true});
            }
        }
        if (std::any_of(cands.begin(), cands.end(), [](const Cand &c) { return !c.near; }))
            std::erase_if(cands, [](const Cand &c) { return c.near; });
        if (cands.empty())
            return std::nullopt;
        for (const Cand &c : cands)
            if (terms_[c.t].plain != terms_[cands[0].t].plain)
                return std::nullopt;
        const Cand *b = &cands[0];
        for (const Cand &c : cands)
            if (c.len > b->len)
                b = &c;
        return std::make_pair(b->t, b->len);
    }

    TermDictionary &d_;
    std::vector<Term> terms_;
};

std::string randomWord(std::mt19937 &rng, int syllables) {
    static const char *const parts[] = {"pa", "ph", "chi", "que", "ka", "ya", "wo", "ju", "xe", "gh", "ck", "re", "so",
                                        "là", "tà", "ò",  "ss",  "ll",  "ta", "ri", "ve", "to", "co", "ge", "qu", "h"};
    std::string out;
    for (int k = 0; k < syllables; ++k)
        out += parts[rng() % std::size(parts)];
    return out;
}

// One character changed, added or dropped, in the ASCII part of the word.
std::string misspelled(std::mt19937 &rng, std::string w) {
    if (w.empty())
        return w;
    std::size_t at = rng() % w.size();
    if (static_cast<unsigned char>(w[at]) >= 0x80)
        return w;
    switch (rng() % 3) {
    case 0: w[at] = "aeiourst"[rng() % 8]; break;
    case 1: w.insert(at, 1, "aeiourst"[rng() % 8]); break;
    default: w.erase(at, 1); break;
    }
    return w;
}

TEST(TermMatchingReference, IndexedSearchMatchesTheDirectReading) {
    const std::vector<std::string> ordinary = {"di", "la", "il", "per", "casa", "lavoro", "bi", "ci", "a", "effe", "zio"};
    std::mt19937 rng(53);
    std::size_t changes = 0;
    for (int dictionaryRound = 0; dictionaryRound < 24; ++dictionaryRound) {
        HarkenerCoreTest::TextTestFolder dir;
        std::vector<std::string> terms;
        std::string tsv = "termine\tnota\tarea\tnota\tpronuncia\n";
        for (int k = 0; k < 60; ++k) {
            std::string term = randomWord(rng, 3 + static_cast<int>(rng() % 4));
            std::string spoken;
            if (k % 7 == 0)
                term += " " + randomWord(rng, 2 + static_cast<int>(rng() % 3));
            if (k % 11 == 0 && !terms.empty()) // another spelling of an earlier term
                term = terms[rng() % terms.size()];
            if (k % 9 == 0) {
                term = "ABC";
                term[1] = static_cast<char>('A' + rng() % 5);
                spoken = "a " + std::string(rng() % 2 ? "bi" : "ci") + " effe";
            }
            if (k % 13 == 0)
                spoken = randomWord(rng, 3) + " " + randomWord(rng, 2);
            if (k % 5 == 0 && term[0] >= 'a' && term[0] <= 'z')
                term[0] = static_cast<char>(term[0] - 'a' + 'A');
            terms.push_back(term);
            tsv += term + "\tx\tarea\t\t" + spoken + "\n";
        }
        dir.write("t.tsv", tsv);
        TermDictionary dictionary;
        dictionary.minNearKey = dictionaryRound % 3 == 0 ? 7 : dictionaryRound % 3 == 1 ? 11 : 13;
        dictionary.minKey = dictionaryRound % 4 == 0 ? 5 : 8;
        dictionary.maxWords = dictionaryRound % 5 == 0 ? 3 : 5;
        std::set<std::string> known(ordinary.begin(), ordinary.end());
        dictionary.isKnownWord = [known](const std::string &w) { return known.count(w) > 0; };
        dictionary.load({dir.path() / "t.tsv"});
        Reference reference(dictionary);

        for (int textRound = 0; textRound < 40; ++textRound) {
            std::string text;
            for (int k = 0; k < 25; ++k) {
                const std::string &term = terms[rng() % terms.size()];
                switch (rng() % 10) {
                case 0: case 1: text += misspelled(rng, term); break;
                case 2: text += term; break;
                case 3: { // split in two
                    std::size_t at = 1 + rng() % std::max<std::size_t>(term.size() - 1, 1);
                    if (static_cast<unsigned char>(term[at]) >= 0x80 && static_cast<unsigned char>(term[at]) < 0xC0)
                        at = term.size();
                    text += misspelled(rng, term.substr(0, at)) + (rng() % 2 ? " " : " - ") + term.substr(at);
                    break;
                }
                case 4: text += rng() % 2 ? "a bi effe" : "a ci effe"; break;
                case 5: text += ordinary[rng() % ordinary.size()]; break;
                case 6: text += std::vector<std::string>{",", ".", "-", "'", "12", "\n"}[rng() % 6]; break;
                case 7: text += randomWord(rng, 1 + static_cast<int>(rng() % 5)); break;
                case 8: text += misspelled(rng, misspelled(rng, term)); break;
                default: {
                    std::string upper = misspelled(rng, term);
                    if (!upper.empty() && upper[0] >= 'a' && upper[0] <= 'z')
                        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
                    text += upper;
                }
                }
                text += rng() % 4 ? " " : "  ";
            }
            auto expected = reference.correct(text);
            auto got = dictionary.correct(text);
            ASSERT_EQ(got.text, expected.text) << text;
            ASSERT_EQ(got.changes, expected.changes) << text;
            changes += got.changes.size();
        }
    }
    EXPECT_GT(changes, 500u); // the texts do exercise the replacements
}

} // namespace
