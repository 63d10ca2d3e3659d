#include "HarkenerCore/TermDictionary.h"

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "HarkenerCore/AtomicFile.h"
#include "HarkenerCore/CorrectionStore.h"
#include "HarkenerCore/KeptAside.h"
#include "HarkenerCore/SoundKeyBuilder.h"
#include "HarkenerCore/SpellChecker.h"
#include "HarkenerCore/StoreWriteError.h"
#include "HarkenerCore/TermListRows.h"
#include "HarkenerCore/UnicodeText.h"
#include "platform/sys/UserFolders.h"

#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>

namespace HarkenerCore {

namespace UT = UnicodeText;

namespace {

bool isAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Characters of a key as separate strings (keys are mostly ASCII, where a byte is a character).
std::vector<std::string> keyCharacters(std::string_view s) {
    if (isAscii(s) && s.find('\r') == std::string_view::npos) {
        std::vector<std::string> out;
        out.reserve(s.size());
        for (char c : s)
            out.emplace_back(1, c);
        return out;
    }
    return UT::characters(s);
}

std::string head3(const std::string &key) {
    if (isAscii(key))
        return key.substr(0, 3);
    auto chars = UT::characters(key);
    std::string out;
    for (std::size_t i = 0; i < std::min<std::size_t>(3, chars.size()); ++i)
        out += chars[i];
    return out;
}

std::string tail3(const std::string &key) {
    if (isAscii(key))
        return key.size() <= 3 ? key : key.substr(key.size() - 3);
    auto chars = UT::characters(key);
    std::string out;
    for (std::size_t i = chars.size() > 3 ? chars.size() - 3 : 0; i < chars.size(); ++i)
        out += chars[i];
    return out;
}

// A quick hash for the exact-key filter: most spans have no exact key.
std::size_t filterHash(std::string_view key) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ key.size();
    const char *d = key.data();
    std::size_t n = key.size();
    for (; n >= 8; d += 8, n -= 8) {
        uint64_t chunk;
        std::memcpy(&chunk, d, 8);
        h = (h ^ chunk) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    }
    uint64_t rest = 0;
    for (std::size_t k = 0; k < n; ++k)
        rest |= uint64_t(static_cast<unsigned char>(d[k])) << (8 * k);
    h = (h ^ rest) * 0xC4CEB9FE1A85EC53ull;
    return static_cast<std::size_t>(h ^ (h >> 32));
}

// The first or the last `k` characters of a key (the whole key when shorter).
std::string keyPart(const std::string &key, std::size_t k, bool fromEnd) {
    if (isAscii(key) && key.find('\r') == std::string::npos)
        return fromEnd ? (key.size() <= k ? key : key.substr(key.size() - k)) : key.substr(0, k);
    auto chars = UT::characters(key);
    std::size_t from = fromEnd && chars.size() > k ? chars.size() - k : 0;
    std::size_t to = fromEnd ? chars.size() : std::min(k, chars.size());
    std::string out;
    for (std::size_t i = from; i < to; ++i)
        out += chars[i];
    return out;
}

std::size_t count(std::string_view s) {
    return isAscii(s) && s.find('\r') == std::string_view::npos ? s.size() : UT::characterCount(s);
}

const std::set<std::string> &letterNames() {
    static const std::set<std::string> names = {
        "a",    "bi",   "ci",   "di",    "e",   "effe",    "gi",     "acca",     "i",
        "elle", "emme", "enne", "o",     "pi",  "cu",      "erre",   "esse",     "ti",
        "u",    "vu",   "zeta", "kappa", "ics", "ipsilon", "doppia", "doppiavu", "vi",
    };
    return names;
}

bool hasDecimalDigit(std::string_view text) {
    icu::UnicodeString u = UT::fromUtf8(text);
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1))
        if (u_charType(u.char32At(i)) == U_DECIMAL_DIGIT_NUMBER)
            return true;
    return false;
}

std::vector<std::string> wordsOf(std::string_view text) {
    icu::UnicodeString u = UT::fromUtf8(text);
    std::vector<std::string> out;
    for (const WordRange &r : TermDictionary::wordRanges(text))
        out.push_back(
            UT::toUtf8(icu::UnicodeString(u, static_cast<int32_t>(r.start), static_cast<int32_t>(r.length))));
    return out;
}

std::vector<WordRange> wordRangesU(const icu::UnicodeString &u) {
    std::vector<WordRange> out;
    const char16_t *p = u.getBuffer();
    const int32_t n = u.length();
    int32_t i = 0;
    while (i < n) {
        int32_t start = i;
        UChar32 c;
        U16_NEXT(p, i, n, c);
        if (!UT::isLetterOrNumber(c))
            continue;
        int32_t end = i;
        while (end < n) {
            int32_t next = end;
            U16_NEXT(p, next, n, c);
            if (UT::isLetterOrNumber(c)) {
                end = next;
                continue;
            }
            // A single hyphen-minus continues the word when a letter or digit follows it.
            if (c == u'-' && next < n) {
                int32_t after = next;
                UChar32 d;
                U16_NEXT(p, after, n, d);
                if (UT::isLetterOrNumber(d)) {
                    end = after;
                    continue;
                }
            }
            break;
        }
        out.push_back({static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)});
        i = end;
    }
    return out;
}

} // namespace

// What a word of the text gives, worked out once for each distinct word of one text.
struct TermDictionary::Word {
    std::string text;
    std::string plain;
    std::string key;
    int ordinary = -1;   // -1 not yet asked
    int letterName = -1; // whether plain names a letter; -1 not yet looked up
    bool asciiPlain = false;
    SoundKeyBuilder::Piece piece; // of plain, when ASCII
};

struct TermDictionary::Token {
    std::size_t start = 0;
    std::size_t length = 0;
    Word *word = nullptr;
};

namespace {

std::optional<std::set<std::string>> decodeBlocks(const std::string &data) {
    const auto json = nlohmann::json::parse(data, nullptr, false);
    if (!json.is_array())
        return std::nullopt;
    std::set<std::string> set;
    for (const auto &item : json) {
        if (!item.is_string())
            return std::nullopt;
        set.insert(item.get<std::string>());
    }
    return set;
}

void reportBlocksWarning(const std::string &line) {
    static const DuzezorEduzu::AppLogger logger("TermDictionary");
    logger.warning(line);
}

} // namespace

TermDictionary::TermDictionary(std::optional<std::filesystem::path> blocksURL)
    : isKnownWord(&TermDictionary::systemKnows), blocksURL_(std::move(blocksURL)) {
    if (!blocksURL_)
        return;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(*blocksURL_, ec)))
        return; // no file yet: nothing blocked
    const auto data = AtomicFile::read(*blocksURL_);
    auto decoded = data ? decodeBlocks(*data) : std::nullopt;
    if (decoded) {
        blocked_ = std::move(*decoded);
        return;
    }
    // The user's blocks live only in this file: the next block must never write over it.
    const std::string file = "the term blocks file " + blocksURL_->string();
    if (!std::filesystem::is_regular_file(*blocksURL_, ec)) {
        blocksWritable_ = false;
        reportBlocksWarning(file + " is not a regular file; blocks will not be saved");
        return;
    }
    const std::string why = data ? "it is not a list of blocked terms" : "it cannot be read";
    try {
        const auto aside = keepFileAside(
            *blocksURL_, CorrectionStore::unreadableName(*blocksURL_, std::chrono::system_clock::now()));
        reportBlocksWarning(file + " is unreadable (" + why + "); kept as " + aside.string() +
                            "; starting with no blocks");
    } catch (const std::filesystem::filesystem_error &e) {
        blocksWritable_ = false;
        reportBlocksWarning(file + " is unreadable (" + why + ") and could not be moved aside (" +
                            e.code().message() + "); blocks will not be saved");
    }
}

const std::map<std::string, std::vector<std::string>> &TermDictionary::groups() {
    static const std::map<std::string, std::vector<std::string>> table = {
        {"legale",
         {"penale_sostanziale", "commerciale_societario", "obbligazioni_contratti", "tributario_contabile",
          "procedura_penale", "latino_sigle_enti", "amministrativo_pubblico", "procedura_civile",
          "civile_persone_beni", "lavoro_previdenza"}},
        {"conti_tasse", {"contabilita_bilancio", "fisco_adempimenti", "paghe_lavoro"}},
        {"soldi", {"banca_credito", "finanza_investimenti", "assicurazioni"}},
        {"azienda",
         {"azienda_management", "marketing_vendite", "logistica_commercio_estero", "risorse_umane"}},
        {"tecnico", {"edilizia_ingegneria", "immobiliare_notariato", "pubblica_amministrazione"}},
        {"informatica", {"software_sviluppo", "dati_ai", "informatica_sistemi"}},
        {"sanita", {"sanita_medicina"}},
        {"varie", {"professioni_varie"}},
    };
    return table;
}

std::vector<std::filesystem::path> TermDictionary::bundledFiles(const std::filesystem::path &resourceBundle) {
    std::vector<std::filesystem::path> out;
    for (const char *name : {"glossario_legale_it_v1", "termini_professioni_v1"}) {
        std::filesystem::path p = resourceBundle / "terms" / (std::string(name) + ".tsv");
        std::error_code ec;
        if (std::filesystem::is_regular_file(p, ec))
            out.push_back(p);
    }
    return out;
}

std::filesystem::path TermDictionary::defaultBlocksURL() {
    return platform::sys::applicationSupportDirectory() / "Quorvel-Harkener" / "term-blocks.json";
}

std::string TermDictionary::plain(std::string_view text) {
    if (isAscii(text)) {
        std::string out;
        out.reserve(text.size());
        for (char c : text) {
            if (c >= 'A' && c <= 'Z')
                out.push_back(static_cast<char>(c - 'A' + 'a'));
            else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
                out.push_back(c);
        }
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString lower = UT::lowercased(UT::fromUtf8(text));
    if (U_FAILURE(status))
        return UT::toUtf8(lower);
    icu::UnicodeString decomposed = nfd->normalize(lower, status);
    // Dropping the combining marks after decomposition folds the diacritics away.
    icu::UnicodeString folded;
    for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
        UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK)
            folded.append(c);
    }
    icu::UnicodeString composed = nfc->normalize(folded, status);
    if (U_FAILURE(status))
        composed = folded;
    icu::UnicodeString out;
    for (int32_t i = 0; i < composed.length(); i = composed.moveIndex32(i, 1)) {
        UChar32 c = composed.char32At(i);
        if (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK))
            out.append(c);
    }
    return UT::toUtf8(out);
}

std::string TermDictionary::soundKey(std::string_view text) {
    return SoundKeyBuilder::keyOfPlain(plain(text));
}

std::vector<WordRange> TermDictionary::wordRanges(std::string_view text) {
    return wordRangesU(UT::fromUtf8(text));
}

namespace {

template <typename Seq> bool oneEditApart(const Seq &a, const Seq &b) {
    const Seq *x = &a;
    const Seq *y = &b;
    if (x->size() > y->size())
        std::swap(x, y);
    if (y->size() - x->size() > 1)
        return false;
    std::size_t i = 0;
    while (i < x->size() && (*x)[i] == (*y)[i])
        ++i;
    if (x->size() == y->size()) {
        for (std::size_t k = i + 1; k < x->size(); ++k)
            if ((*x)[k] != (*y)[k])
                return false;
        return true;
    }
    for (std::size_t k = i; k < x->size(); ++k)
        if ((*x)[k] != (*y)[k + 1])
            return false;
    return true;
}

} // namespace

bool TermDictionary::within1(std::string_view a, std::string_view b) {
    if (a == b)
        return true;
    if (isAscii(a) && isAscii(b) && a.find('\r') == std::string_view::npos &&
        b.find('\r') == std::string_view::npos)
        return oneEditApart(a, b);
    return oneEditApart(keyCharacters(a), keyCharacters(b));
}

std::vector<std::size_t> TermDictionary::listOf(const Index &index, const std::string &key) {
    auto it = index.find(key);
    return it == index.end() ? std::vector<std::size_t>{} : it->second;
}

void TermDictionary::load(const std::vector<std::filesystem::path> &files,
                          const std::optional<std::set<std::string>> &areas) {
    std::lock_guard lock(useLock_);
    for (const auto &file : files) {
        auto data = AtomicFile::read(file);
        if (!data)
            continue;
        for (const std::vector<std::string> &columns : termListRows(*data)) {
            if (columns.size() < 3)
                continue;
            std::string text = UT::trimmedBlanks(columns[0]);
            const std::string &area = columns[2];
            for (const std::string &word : wordsOf(text))
                databaseWords_.insert(UT::lowercased(word));
            if (areas && areas->count(area) == 0)
                continue;
            add(text, area, columns.size() >= 5 ? columns[4] : std::string());
        }
    }
}

void TermDictionary::add(const std::string &text, const std::string &area, const std::string &spokenForm) {
    if (text.empty() || hasDecimalDigit(text))
        return;
    std::vector<std::string> words = wordsOf(text);
    if (words.empty() || words.size() > static_cast<std::size_t>(std::max(maxWords, 1)))
        return;
    std::size_t n = terms_.size();
    Term term;
    term.text = text;
    term.area = area;
    term.plain = plain(text);
    term.key = SoundKeyBuilder::keyOfPlain(term.plain);
    term.keyLength = count(term.key);
    for (const std::string &w : words)
        term.wordKeys.push_back(soundKey(w));
    std::string key = term.key;
    terms_.push_back(std::move(term));

    bool acronym = count(text) < 7 && UT::uppercased(text) == text;
    std::size_t keyLength = count(key);
    if (keyLength >= static_cast<std::size_t>(std::max(minKey, 0)) && !acronym) {
        exact_[key].push_back(n);
        std::size_t bit = filterHash(key) & (kFilterBits - 1);
        exactBits_[bit / 64] |= uint64_t(1) << (bit % 64);
        if (keyLength >= static_cast<std::size_t>(std::max(minNearKey, 0))) {
            byHead_[head3(key)].push_back(n);
            byTail_[tail3(key)].push_back(n);
            auto addTo = [&](LengthIndex &index, const std::string &part) {
                if (&index == &byPrefixLength_ || &index == &bySuffixLength_) {
                    std::size_t bit = nearBit(filterHash(part), keyLength, &index == &bySuffixLength_);
                    nearBits_[bit / 64] |= uint64_t(1) << (bit % 64);
                }
                auto &lengths = index[part];
                if (lengths.size() <= keyLength)
                    lengths.resize(keyLength + 1);
                lengths[keyLength].push_back(n);
            };
            addTo(byHeadLength_, head3(key));
            addTo(byTailLength_, tail3(key));
            addTo(byPrefixLength_, keyPart(key, kNearPart, false));
            maxNearWords_ = std::max(maxNearWords_, terms_.back().wordKeys.size());
            addTo(bySuffixLength_, keyPart(key, kNearPart, true));
        }
    }

    std::string spoken = UT::trimmedBlanks(spokenForm);
    if (spoken.empty() || UT::lowercased(spoken) == UT::lowercased(text))
        return;
    std::string sk = soundKey(spoken);
    std::size_t w = wordRanges(spoken).size();
    if (count(sk) < 5)
        return;
    if (w >= 2)
        spoken_[sk].push_back(n);
    else if (acronym)
        spokenWord_[sk].push_back(n);
}

bool TermDictionary::mayBeExact(const std::string &key) const {
    std::size_t bit = filterHash(key) & (kFilterBits - 1);
    return (exactBits_[bit / 64] >> (bit % 64)) & 1;
}

std::size_t TermDictionary::nearBit(std::size_t partHash, std::size_t length, bool suffix) {
    return (partHash ^ (length * 0x9E3779B97F4A7C15ull) ^ (suffix ? 0x5555 : 0)) * 0xD6E8FEB86659FD93ull >>
           (64 - 18);
}

bool TermDictionary::mayBeNear(std::size_t partHash, std::size_t length, bool suffix) const {
    std::size_t bit = nearBit(partHash, length, suffix);
    return (nearBits_[bit / 64] >> (bit % 64)) & 1;
}

bool TermDictionary::knows(std::string_view word) {
    std::lock_guard lock(useLock_);
    return knowsHeld(word);
}

bool TermDictionary::knowsHeld(std::string_view word) {
    std::string lw = UT::lowercased(word);
    if (databaseWords_.count(lw) > 0)
        return true;
    auto it = known_.find(lw);
    if (it != known_.end())
        return it->second;
    bool answer = isKnownWord ? isKnownWord(lw) : false;
    known_.emplace(lw, answer);
    return answer;
}

bool TermDictionary::tokenIsOrdinary(Token &token) {
    Word &w = *token.word;
    if (w.ordinary < 0)
        w.ordinary = knowsHeld(w.text) ? 1 : 0;
    return w.ordinary == 1;
}

bool TermDictionary::soundsSame(const std::vector<Token *> &words, const Term &term) {
    auto anyUnknown = [&] {
        for (Token *w : words)
            if (!tokenIsOrdinary(*w))
                return true;
        return false;
    };
    if (words.size() == term.wordKeys.size()) {
        for (std::size_t k = 0; k < words.size(); ++k)
            if (words[k]->word->key != term.wordKeys[k])
                return false;
        return anyUnknown();
    }
    if (!anyUnknown())
        return false;
    std::string joined;
    for (Token *w : words) {
        if (count(w->word->plain) <= 2)
            return false;
        joined += w->word->text;
    }
    for (const std::string &k : term.wordKeys)
        if (count(k) <= 2)
            return false;
    return count(joined) > 9;
}

bool TermDictionary::oneLetterOff(const std::vector<Token *> &words, const Term &term) {
    if (words.size() != term.wordKeys.size())
        return false;
    std::optional<std::size_t> at;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (words[k]->word->key == term.wordKeys[k])
            continue;
        if (at)
            return false;
        at = k;
    }
    if (!at)
        return false;
    if (tokenIsOrdinary(*words[*at]))
        return false;
    const std::string &sk = words[*at]->word->key;
    const std::string &ek = term.wordKeys[*at];
    if (isAscii(sk) && isAscii(ek)) {
        if (sk.size() <= 5 || ek.size() <= 5 || !within1(sk, ek))
            return false;
        return sk[sk.size() - 1] == ek[ek.size() - 1] && sk[sk.size() - 2] == ek[ek.size() - 2] &&
               sk[0] == ek[0];
    }
    std::vector<std::string> s = keyCharacters(sk), e = keyCharacters(ek);
    if (s.size() <= 5 || e.size() <= 5)
        return false;
    if (!within1(sk, ek))
        return false;
    if (s[s.size() - 1] != e[e.size() - 1] || s[s.size() - 2] != e[e.size() - 2])
        return false;
    return s.front() == e.front();
}

namespace {

// Whether only white space and hyphens stand between two words (units from..to of the text).
bool onlySpaceBetweenWords(const std::u16string &ns, std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
        char16_t c = ns[k];
        if (c == u'-')
            continue;
        UChar32 cp = c;
        if (U16_IS_LEAD(c) && k + 1 < to && U16_IS_TRAIL(ns[k + 1]))
            cp = U16_GET_SUPPLEMENTARY(c, ns[k + 1]);
        if (!UT::isWhiteSpace(cp))
            return false;
    }
    return true;
}

} // namespace

void TermDictionary::Span::clear() {
    words.clear();
    plain.clear();
    plainWords = 0;
    builder.clear();
    ascii = true;
}

const std::string &TermDictionary::Span::plainForm() {
    // Joining with spaces adds nothing to the plain form, so it is the words' plain forms in a row.
    for (; plainWords < words.size(); ++plainWords)
        plain += words[plainWords]->word->plain;
    return plain;
}

const std::string &TermDictionary::Span::add(Token &token) {
    words.push_back(&token);
    const Word &word = *token.word;
    if (ascii && word.asciiPlain) {
        builder.append(word.piece, word.plain);
        return builder.key();
    }
    ascii = false;
    slowKey = SoundKeyBuilder::keyOfPlain(plainForm());
    return slowKey;
}

bool TermDictionary::isLetterName(Token &token) {
    Word &w = *token.word;
    if (w.letterName < 0)
        w.letterName = letterNames().count(w.plain) > 0 ? 1 : 0;
    return w.letterName == 1;
}

uint32_t TermDictionary::nextSpanMark() {
    if (seenMark_.size() < terms_.size() || mark_ > UINT32_MAX - 16) {
        seenMark_.assign(terms_.size(), 0);
        poolMark_.assign(terms_.size(), 0);
        mark_ = 0;
    }
    return ++mark_;
}

bool TermDictionary::takeIntoPool(std::size_t term, uint32_t seen, uint32_t pooled) {
    if (seenMark_[term] == seen || poolMark_[term] == pooled)
        return false;
    poolMark_[term] = pooled;
    return true;
}

void TermDictionary::addSpokenCandidates(std::size_t n, Token &last, const std::string &key) {
    // Three or more spelled-out letter names, said as the term's spoken form.
    if (n >= 3 && !spoken_.empty() &&
        std::all_of(span_.words.begin(), span_.words.end(), [&](Token *w) { return isLetterName(*w); }))
        if (auto it = spoken_.find(key); it != spoken_.end())
            for (std::size_t t : it->second)
                if (termPlain(t) != span_.plainForm())
                    candidates_.push_back({t, n, false});
    // One unknown word said as an acronym's spoken form.
    if (n == 1 && !spokenWord_.empty() && !tokenIsOrdinary(last))
        if (auto it = spokenWord_.find(key); it != spokenWord_.end())
            for (std::size_t t : it->second)
                candidates_.push_back({t, 1, false});
}

bool TermDictionary::addExactCandidates(std::size_t n, const std::string &key, uint32_t seen) {
    auto it = mayBeExact(key) ? exact_.find(key) : exact_.end();
    if (it == exact_.end())
        return false;
    for (std::size_t t : it->second) {
        seenMark_[t] = seen;
        if (termPlain(t) == span_.plainForm())
            return true;
        if (soundsSame(span_.words, terms_[t]))
            candidates_.push_back({t, n, false});
    }
    return false;
}

void TermDictionary::addNearCandidatesByPart(std::size_t n, const std::string &key, std::size_t keyLength,
                                             uint32_t seen, uint32_t pooled) {
    if (n > maxNearWords_) // a near match needs a term of as many words
        return;
    // Candidates share the first or the last characters of the key (see byPrefixLength_); the
    // ones under the same three first or last characters are the near search's pool.
    std::optional<std::string> head, tail;
    nearFound_.clear();
    auto consider = [&](const std::vector<std::size_t> &list) {
        for (std::size_t t : list) {
            if (!takeIntoPool(t, seen, pooled))
                continue;
            const Term &term = terms_[t];
            if (!within1(key, term.key))
                continue;
            if (!head) {
                head = head3(key);
                tail = tail3(key);
            }
            if (head3(term.key) != *head && tail3(term.key) != *tail)
                continue;
            if (oneLetterOff(span_.words, term))
                nearFound_.push_back(t);
        }
    };
    auto considerLengths = [&](const LengthIndex &index, bool suffix) {
        // ASCII keys (nearly all) are cut without copying to ask the filter first.
        std::string cut;
        std::string_view part;
        if (span_.ascii) {
            part = std::string_view(key).substr(suffix ? key.size() - kNearPart : 0, kNearPart);
        } else {
            cut = keyPart(key, kNearPart, suffix);
            part = cut;
        }
        const std::size_t partHash = filterHash(part);
        if (!mayBeNear(partHash, keyLength - 1, suffix) && !mayBeNear(partHash, keyLength, suffix) &&
            !mayBeNear(partHash, keyLength + 1, suffix))
            return;
        auto it = index.find(std::string(part));
        if (it == index.end())
            return;
        for (std::size_t length : {keyLength - 1, keyLength, keyLength + 1})
            if (length < it->second.size())
                consider(it->second[length]);
    };
    considerLengths(byPrefixLength_, false);
    considerLengths(bySuffixLength_, true);
    // Term order: among terms of one plain form the first listed wins a tie.
    std::sort(nearFound_.begin(), nearFound_.end());
    for (std::size_t t : nearFound_)
        candidates_.push_back({t, n, true});
}

void TermDictionary::addNearCandidatesByEnds(std::size_t n, const std::string &key, std::size_t keyLength,
                                             uint32_t seen, uint32_t pooled) {
    auto consider = [&](const std::vector<std::size_t> &list) {
        for (std::size_t t : list) {
            if (!takeIntoPool(t, seen, pooled))
                continue;
            const Term &term = terms_[t];
            std::size_t diff =
                keyLength > term.keyLength ? keyLength - term.keyLength : term.keyLength - keyLength;
            if (diff > 1 || !within1(key, term.key))
                continue;
            if (oneLetterOff(span_.words, term))
                candidates_.push_back({t, n, true});
        }
    };
    // Only key lengths one apart can be within one edit; terms of one plain form share a
    // length, so taking the lengths in turn keeps the order that decides among them.
    auto considerLengths = [&](const LengthIndex &index, const std::string &part) {
        auto it = index.find(part);
        if (it == index.end())
            return;
        for (std::size_t length : {keyLength - 1, keyLength, keyLength + 1})
            if (length < it->second.size())
                consider(it->second[length]);
    };
    considerLengths(byHeadLength_, head3(key));
    considerLengths(byTailLength_, tail3(key));
}

std::optional<TermDictionary::Match> TermDictionary::chooseCandidate() {
    // Sound-alike candidates outrank near ones; the rest must all be one term's spelling.
    std::vector<Candidate> &candidates = candidates_;
    bool anyExact =
        std::any_of(candidates.begin(), candidates.end(), [](const Candidate &c) { return !c.near; });
    if (anyExact)
        candidates.erase(
            std::remove_if(candidates.begin(), candidates.end(), [](const Candidate &c) { return c.near; }),
            candidates.end());
    if (candidates.empty())
        return std::nullopt;
    const std::string &firstPlain = termPlain(candidates.front().term);
    for (const Candidate &c : candidates)
        if (termPlain(c.term) != firstPlain)
            return std::nullopt; // ambiguous
    const Candidate *best = &candidates.front();
    for (const Candidate &c : candidates)
        if (c.len > best->len)
            best = &c;
    return Match{best->term, best->len};
}

std::optional<TermDictionary::Match> TermDictionary::bestMatch(std::size_t i, std::vector<Token> &toks,
                                                               const std::u16string &ns) {
    candidates_.clear();
    const uint32_t seen = nextSpanMark(); // marks terms met under the exact key of any span at this token
    const std::size_t limit = static_cast<std::size_t>(std::max(maxWords, 1));
    span_.clear();
    // The span grows from token i one word at a time, as long as only spaces or hyphens join them.
    for (std::size_t n = 1; n <= limit && i + n <= toks.size(); ++n) {
        Token &last = toks[i + n - 1];
        if (n > 1) {
            const Token &before = toks[i + n - 2];
            if (!onlySpaceBetweenWords(ns, before.start + before.length, last.start))
                break;
        }
        const std::string &key = span_.add(last);
        addSpokenCandidates(n, last, key);
        const std::size_t keyLength = span_.ascii ? key.size() : count(key);
        if (keyLength < static_cast<std::size_t>(std::max(minKey, 0)))
            continue;
        if (addExactCandidates(n, key, seen))
            return std::nullopt; // the text already holds this term
        if (keyLength < static_cast<std::size_t>(std::max(minNearKey, 0)))
            continue;
        const uint32_t pooled = ++mark_;
        if (keyLength >= 2 * kNearPart + 1)
            addNearCandidatesByPart(n, key, keyLength, seen, pooled);
        else
            addNearCandidatesByEnds(n, key, keyLength, seen, pooled);
    }
    return chooseCandidate();
}

TermDictionary::Correction TermDictionary::correct(std::string_view text) {
    std::lock_guard lock(useLock_);
    return correctHeld(text);
}

TermDictionary::Correction TermDictionary::correctHeld(std::string_view text) {
    icu::UnicodeString u = UT::fromUtf8(text);
    std::vector<WordRange> ranges = wordRangesU(u);
    if (ranges.empty())
        return {std::string(text), {}};
    std::u16string ns(u.getBuffer(), static_cast<std::size_t>(u.length()));
    auto slice = [&](std::size_t start, std::size_t length) {
        return UT::toUtf8(icu::UnicodeString(u, static_cast<int32_t>(start), static_cast<int32_t>(length)));
    };
    // Texts repeat their words: each distinct word is worked out once.
    std::vector<Word> words;
    words.reserve(ranges.size());
    std::unordered_map<std::u16string_view, Word *> byText;
    byText.reserve(ranges.size());
    std::vector<Token> toks;
    toks.reserve(ranges.size());
    for (const WordRange &r : ranges) {
        std::u16string_view unitText(ns.data() + r.start, r.length);
        Word *&known = byText[unitText];
        if (!known) {
            Word &w = words.emplace_back();
            if (std::all_of(unitText.begin(), unitText.end(), [](char16_t c) { return c < 0x80; }))
                w.text.assign(unitText.begin(), unitText.end()); // ASCII: one byte per unit
            else
                w.text = slice(r.start, r.length);
            w.plain = plain(w.text);
            w.asciiPlain = isAscii(w.plain);
            if (w.asciiPlain) {
                w.piece = SoundKeyBuilder::piece(w.plain);
                keyBuilder_.clear();
                keyBuilder_.append(w.piece, w.plain);
                w.key = keyBuilder_.key();
            } else {
                w.key = SoundKeyBuilder::keyOfPlain(w.plain);
            }
            known = &w;
        }
        toks.push_back({r.start, r.length, known});
    }

    icu::UnicodeString out;
    std::vector<Change> changes;
    std::size_t cursor = 0;
    std::size_t i = 0;
    while (i < toks.size()) {
        auto match = bestMatch(i, toks, ns);
        if (!match) {
            ++i;
            continue;
        }
        std::size_t fromStart = toks[i].start;
        std::size_t fromEnd = toks[i + match->len - 1].start + toks[i + match->len - 1].length;
        icu::UnicodeString from(u, static_cast<int32_t>(fromStart),
                                static_cast<int32_t>(fromEnd - fromStart));
        std::string fromText = UT::toUtf8(from);
        if (blocked_.count(plain(fromText)) > 0) {
            ++i;
            continue;
        }
        icu::UnicodeString to = UT::fromUtf8(terms_[match->term].text);
        if (!to.isEmpty()) {
            UChar32 f = from.char32At(0), g = to.char32At(0);
            if (u_isUUppercase(f) && u_isalpha(f) && u_isULowercase(g) && u_isalpha(g)) {
                std::vector<int32_t> b = UT::characterBoundaries(to);
                icu::UnicodeString firstChar(to, 0, b[1]);
                to = UT::uppercased(firstChar) + icu::UnicodeString(to, b[1]);
            }
        }
        out.append(u, static_cast<int32_t>(cursor), static_cast<int32_t>(fromStart - cursor));
        out.append(to);
        changes.push_back({fromText, UT::toUtf8(to)});
        cursor = fromEnd;
        i += match->len;
    }
    out.append(u, static_cast<int32_t>(cursor), u.length() - static_cast<int32_t>(cursor));
    return {UT::toUtf8(out), std::move(changes)};
}

bool TermDictionary::blockIfUndo(std::string_view wrong, std::string_view right) {
    std::string pw = plain(wrong), pr = plain(right);
    if (pw.empty() || pw == pr)
        return false;
    std::lock_guard lock(useLock_);
    Correction corrected = correctHeld(right);
    if (corrected.changes.empty())
        return false;
    if (plain(corrected.text) != pw)
        return false;
    for (const Change &c : corrected.changes)
        blocked_.insert(plain(c.from));
    writeBlocks();
    return true;
}

void TermDictionary::writeBlocks() const {
    if (!blocksURL_ || !blocksWritable_)
        return;
    nlohmann::json array = nlohmann::json::array();
    for (const std::string &b : blocked_)
        array.push_back(b);
    // A block not saved still holds until the service ends; a failed write is never fatal.
    try {
        saveStoreFile(*blocksURL_, array.dump());
    } catch (const StoreWriteError &e) {
        reportBlocksWarning(std::string("a refused term correction is not saved: ") + e.what());
    } catch (const std::exception &) {
        // invalid UTF-8 cannot reach here (plain forms come from ICU)
    }
}

bool TermDictionary::systemKnows(const std::string &word) {
    return SpellChecker::system().knows(word);
}

} // namespace HarkenerCore
