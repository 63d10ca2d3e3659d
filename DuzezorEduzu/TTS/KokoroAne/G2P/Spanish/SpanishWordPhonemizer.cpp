// The word level of the Spanish front end: letters to segments, syllables, stress.
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Spanish/SpanishG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Spanish/SpanishG2PTables.h"

namespace DuzezorEduzu::SpanishG2P {

namespace SpanishWordDetail {

std::vector<Segment> segmentLetters(std::u32string_view letters);

bool isFrontVowelLetter(char32_t c) {
    return c == U'e' || c == U'i' || c == U'\u00e9' || c == U'\u00ed';
}

bool isLiquidPhone(const std::string &phone) {
    return phone == "l" || phone == "r" || phone == "\u027e";
}

std::string_view writtenSegment(const Segment &segment) {
    if (segment.kind != SegmentKind::glide)
        return segment.phone;
    return segment.phone == "i" ? "j" : "w";
}

// Whether the last five characters are "mente". Neither "m" nor anything after it can be extended or
// joined, and each letter has one spelling, so the bytes decide.
bool endsWithMente(std::string_view w) {
    return w.size() >= 5 && w.substr(w.size() - 5) == "mente";
}

} // namespace SpanishWordDetail

std::string foldForeign(std::string_view word) {
    std::string out;
    out.reserve(word.size());
    UnicodeUtf8::forEachCharacter(word, [&](std::string_view character) {
        if (Tables::isSpanishLetter(Tables::soleScalar(character))) {
            out += character;
            return;
        }
        std::string rest;
        UnicodeUtf8::forEachScalar(UnicodeUtf8::nfd(character), [&](char32_t c) {
            if (!UnicodeUtf8::isDiacritic(c))
                UnicodeUtf8::appendScalar(rest, c);
        });
        bool allSpanish = !rest.empty();
        for (std::string_view kept : UnicodeUtf8::characters(rest))
            allSpanish = allSpanish && Tables::isSpanishLetter(Tables::soleScalar(kept));
        if (allSpanish)
            out += rest;
    });
    return out;
}

namespace SpanishWordDetail {

// The sole scalars of the folded word's characters. A word made only of Spanish letters folds to
// itself, one scalar to a character, so it is read straight off.
std::u32string foldedLetters(std::string_view w) {
    std::u32string letters;
    letters.reserve(w.size());
    bool plain = true;
    for (std::size_t offset = 0; offset < w.size() && plain;) {
        const char32_t c = UnicodeUtf8::nextScalar(w, offset);
        plain = Tables::isSpanishLetter(c);
        letters.push_back(c);
    }
    if (plain)
        return letters;
    letters.clear();
    UnicodeUtf8::forEachCharacter(foldForeign(w), [&](std::string_view character) {
        letters.push_back(Tables::soleScalar(character));
    });
    return letters;
}

} // namespace SpanishWordDetail

std::vector<Segment> segment(const std::vector<std::string_view> &characters) {
    std::u32string letters;
    letters.reserve(characters.size());
    for (std::string_view character : characters)
        letters.push_back(Tables::soleScalar(character));
    return SpanishWordDetail::segmentLetters(letters);
}

namespace SpanishWordDetail {

// The segment table over the letters' sole scalars (characters of several scalars are never letters
// of the table; after folding none is left).
std::vector<Segment> segmentLetters(std::u32string_view letters) {
    const std::size_t n = letters.size();
    auto at = [&](std::size_t i) { return i < n ? letters[i] : Tables::noSoleScalar; };

    std::vector<Segment> out;
    out.reserve(n + 2);
    auto consonant = [&](std::string_view phone) {
        out.push_back({std::string(phone), SegmentKind::consonant, false});
    };
    std::size_t i = 0;
    while (i < n) {
        const char32_t c = letters[i];
        const char32_t next = at(i + 1);
        const bool last = i + 1 == n;
        std::size_t consumed = 1;
        switch (c) {
        case U'a':
        case U'e':
        case U'o':
            out.push_back({std::string(1, static_cast<char>(c)), SegmentKind::vowel, false});
            break;
        case U'\u00e1':
            out.push_back({"a", SegmentKind::vowel, true});
            break;
        case U'\u00e9':
            out.push_back({"e", SegmentKind::vowel, true});
            break;
        case U'\u00f3':
            out.push_back({"o", SegmentKind::vowel, true});
            break;
        case U'i':
        case U'u':
            out.push_back({std::string(1, static_cast<char>(c)), SegmentKind::glide, false});
            break;
        case U'\u00fc':
            out.push_back({"u", SegmentKind::glide, false});
            break;
        case U'\u00ed':
            out.push_back({"i", SegmentKind::vowel, true});
            break;
        case U'\u00fa':
            out.push_back({"u", SegmentKind::vowel, true});
            break;
        case U'y':
            if (last && !out.empty() && out.back().phone == "u") {
                out.back().kind = SegmentKind::vowel;
                consonant("j");
            } else if (last) {
                out.push_back({"i", SegmentKind::glide, false});
            } else if (Tables::inScalars(Tables::vowelLetters, next)) {
                consonant("\u029d");
            } else {
                out.push_back({"i", SegmentKind::glide, false});
            }
            break;
        case U'c':
            if (next == U'h') {
                consonant("\u02a7");
                consumed = 2;
            } else if (SpanishWordDetail::isFrontVowelLetter(next)) {
                consonant("\u03b8");
            } else {
                consonant("k");
            }
            break;
        case U'q':
            consonant("k");
            if (next == U'u')
                consumed = 2;
            break;
        case U'g':
            if (last && !out.empty() && out.back().phone == "n") {
                out.back().phone = "\u014b";
            } else if (SpanishWordDetail::isFrontVowelLetter(next)) {
                consonant("x");
            } else if (next == U'u' && SpanishWordDetail::isFrontVowelLetter(at(i + 2))) {
                consonant("\u0261");
                consumed = 2;
            } else {
                consonant("\u0261");
            }
            break;
        case U'j':
            consonant("x");
            break;
        case U'h':
            // Silent, but an inner h still keeps the vowels on its two sides apart.
            if (i != 0 && !last)
                consonant("");
            break;
        case U'l':
            if (next == U'l') {
                consonant("\u028e");
                consumed = 2;
            } else {
                consonant("l");
            }
            break;
        case U'r':
            if (next == U'r') {
                consonant("r");
                consumed = 2;
            } else if (i == 0 || (!out.empty() && (out.back().phone == "n" || out.back().phone == "l" ||
                                                   out.back().phone == "s"))) {
                consonant("r");
            } else {
                consonant("\u027e");
            }
            break;
        case U'\u00f1':
            consonant("\u0272");
            break;
        case U'v':
            consonant("b");
            break;
        case U'z':
            consonant("\u03b8");
            break;
        case U'x':
            consonant("k");
            consonant("s");
            break;
        default: {
            std::string phone;
            UnicodeUtf8::appendScalar(phone, c);
            out.push_back({std::move(phone), SegmentKind::consonant, false});
            break;
        }
        }
        i += consumed;
    }
    return out;
}

} // namespace SpanishWordDetail

namespace SpanishWordDetail {

// A syllable as ranges of segment positions, which always follow each other: onset [onset, nucleus),
// nucleus [nucleus, coda), coda [coda, end). The word level works on these; the lists of positions
// are made only for the callers that ask for them.
struct SyllableBounds {
    std::size_t onset, nucleus, coda, end;
};

// Revises glide kinds in place; false when the word has no vowel.
bool syllableBounds(std::vector<Segment> &segments, std::vector<SyllableBounds> &syllables) {
    const std::size_t n = segments.size();
    if (n == 0)
        return false;
    auto is = [&](std::size_t k, SegmentKind kind) { return segments[k].kind == kind; };
    const auto consonant = SegmentKind::consonant;
    const auto vowel = SegmentKind::vowel;
    const auto glide = SegmentKind::glide;

    if (is(0, glide) && (n == 1 || is(1, consonant)))
        segments[0].kind = vowel;
    if (n > 1) {
        for (std::size_t k = 1; k < n; ++k) {
            if (!is(k, glide))
                continue;
            const bool between = k + 1 < n && is(k - 1, consonant) && is(k + 1, consonant);
            const bool finalAfterConsonant = k + 1 == n && is(k - 1, consonant);
            if (between || finalAfterConsonant)
                segments[k].kind = vowel;
        }
        if (n >= 3 && is(1, glide) && is(2, vowel) && isLiquidPhone(segments[0].phone))
            segments[1].kind = vowel;
        for (std::size_t j = 2; j + 1 < n; ++j)
            if (is(j, glide) && is(j + 1, vowel) && isLiquidPhone(segments[j - 1].phone) &&
                (is(j - 2, consonant) || segments[j - 1].phone == "r"))
                segments[j].kind = vowel;
        for (std::size_t k = 1; k < n; ++k)
            if (is(k - 1, glide) && is(k, glide))
                segments[k].kind = vowel;
    }

    // Nuclei: runs of vowels and glides; a second vowel starts a new one (hiatus). Each becomes a
    // syllable whose nucleus is the run, its onset and coda settled below.
    syllables.clear();
    bool inRun = false;
    bool runHasVowel = false;
    for (std::size_t k = 0; k < n; ++k) {
        if (is(k, consonant)) {
            inRun = false;
            continue;
        }
        if (!inRun || (is(k, vowel) && runHasVowel)) {
            syllables.push_back({k, k, k, k});
            inRun = true;
            runHasVowel = false;
        }
        syllables.back().coda = k + 1;
        runHasVowel = runHasVowel || is(k, vowel);
    }
    if (syllables.empty())
        return false;

    // The consonants between two nuclei: a cluster of onsetClusters or a single consonant opens the
    // next syllable, the rest close the one before.
    std::size_t previousEnd = 0;
    for (std::size_t s = 0; s < syllables.size(); ++s) {
        const std::size_t first = previousEnd;
        const std::size_t nucleusStart = syllables[s].nucleus;
        std::size_t onsetStart = first;
        if (s > 0 && nucleusStart - first >= 2) {
            const bool cluster =
                Tables::isOnsetCluster(segments[nucleusStart - 2].phone, segments[nucleusStart - 1].phone);
            onsetStart = nucleusStart - (cluster ? 2 : 1);
        }
        if (s > 0)
            syllables[s - 1].end = onsetStart;
        syllables[s].onset = onsetStart;
        previousEnd = syllables[s].coda;
    }
    syllables.back().end = n;
    return true;
}

std::vector<std::size_t> positions(std::size_t from, std::size_t to) {
    std::vector<std::size_t> out;
    out.reserve(to - from);
    for (std::size_t k = from; k < to; ++k)
        out.push_back(k);
    return out;
}

// Without an accent: a one-syllable word is stressed on it; otherwise the second-to-last syllable
// after a vowel, "n" or "s", else the last.
std::size_t defaultStressedSyllable(std::string_view word, std::size_t syllableCount) {
    if (syllableCount == 1)
        return 0;
    const char32_t last = Tables::soleScalar(UnicodeUtf8::lastCharacter(word));
    const bool penultimate = Tables::inScalars(U"aeious", last) || last == U'n';
    return penultimate ? syllableCount - 2 : syllableCount - 1;
}

// Where the stress mark goes in a nucleus: before its part `split`, or, for a falling diphthong of its
// last two segments, before the diphthong's symbol.
struct NucleusSplit {
    std::size_t split = 0;
    std::string_view diphthong; // empty when the nucleus ends in none
};

// The split of a nucleus of m segments, the k-th at segment position at(k).
template <typename At> NucleusSplit nucleusSplit(std::size_t m, At at, const std::vector<Segment> &segments) {
    if (m >= 2) {
        const Segment &vowelPart = segments[at(m - 2)];
        const Segment &glidePart = segments[at(m - 1)];
        if (glidePart.kind == SegmentKind::glide && vowelPart.kind == SegmentKind::vowel)
            if (const std::string_view symbol = Tables::fallingDiphthong(vowelPart.phone, glidePart.phone);
                !symbol.empty())
                return {m - 2, symbol};
    }
    std::size_t split = m == 0 ? 0 : m - 1;
    for (std::size_t k = 0; k < m; ++k)
        if (segments[at(k)].kind == SegmentKind::vowel) {
            split = k;
            break;
        }
    return {split, {}};
}

template <typename At>
void appendWritten(std::string &out, std::size_t from, std::size_t to, At at,
                   const std::vector<Segment> &segments) {
    for (std::size_t k = from; k < to; ++k)
        out += writtenSegment(segments[at(k)]);
}

// The nucleus written out, split where the stress mark goes.
template <typename At>
std::pair<std::string, std::string> splitNucleus(std::size_t m, At at, const std::vector<Segment> &segments) {
    const NucleusSplit split = nucleusSplit(m, at, segments);
    std::pair<std::string, std::string> parts;
    appendWritten(parts.first, 0, split.split, at, segments);
    if (split.diphthong.empty())
        appendWritten(parts.second, split.split, m, at, segments);
    else
        parts.second = split.diphthong;
    return parts;
}

} // namespace SpanishWordDetail

std::optional<std::vector<Syllable>> syllabify(std::vector<Segment> &segments) {
    std::vector<SpanishWordDetail::SyllableBounds> bounds;
    if (!SpanishWordDetail::syllableBounds(segments, bounds))
        return std::nullopt;
    std::vector<Syllable> syllables;
    syllables.reserve(bounds.size());
    for (const auto &b : bounds)
        syllables.push_back({SpanishWordDetail::positions(b.onset, b.nucleus),
                             SpanishWordDetail::positions(b.nucleus, b.coda),
                             SpanishWordDetail::positions(b.coda, b.end)});
    return syllables;
}

std::size_t stressedSyllable(std::string_view word, const std::vector<Segment> &segments,
                             const std::vector<Syllable> &syllables) {
    for (std::size_t s = 0; s < syllables.size(); ++s)
        for (std::size_t p : syllables[s].nucleus)
            if (segments[p].accented)
                return s;
    return SpanishWordDetail::defaultStressedSyllable(word, syllables.size());
}

std::pair<std::string, std::string> nucleus(const Syllable &syllable, const std::vector<Segment> &segments) {
    return SpanishWordDetail::splitNucleus(
        syllable.nucleus.size(), [&](std::size_t k) { return syllable.nucleus[k]; }, segments);
}

std::string phonemizeWord(std::string_view word, Stress stress) {
    const std::string w = UnicodeUtf8::isNFC(word) ? UnicodeUtf8::lowercased(word)
                                                   : UnicodeUtf8::lowercased(UnicodeUtf8::nfc(word));
    return phonemizeLowercaseWord(w, stress);
}

std::string phonemizeLowercaseWord(std::string_view w, Stress stress) {
    // Adverbs in -mente keep the stress of their stem and add their own. A stem that is itself such an
    // adverb splits again: the suffixes are counted off the characters found once, so a word of many
    // of them takes neither a call nor a copy of the word per suffix.
    if (stress == Stress::primary && SpanishWordDetail::endsWithMente(w)) {
        const std::vector<std::string_view> characters = UnicodeUtf8::characters(w);
        std::size_t count = characters.size(), stemBytes = w.size(), suffixes = 0;
        while (count >= 7 && SpanishWordDetail::endsWithMente(w.substr(0, stemBytes))) {
            for (std::size_t k = 0; k < 5; ++k)
                stemBytes -= characters[--count].size();
            ++suffixes;
        }
        if (suffixes > 0) {
            std::string out = phonemizeWord(w.substr(0, stemBytes), Stress::primary);
            for (std::size_t k = 0; k < suffixes; ++k)
                out += "m\u02c8ente";
            return out;
        }
    }

    std::vector<Segment> segments = SpanishWordDetail::segmentLetters(SpanishWordDetail::foldedLetters(w));
    std::vector<SpanishWordDetail::SyllableBounds> syllables;
    if (!SpanishWordDetail::syllableBounds(segments, syllables)) {
        std::string out;
        for (const Segment &s : segments)
            out += s.phone;
        return out;
    }

    std::size_t stressed = syllables.size();
    for (std::size_t s = 0; s < syllables.size() && stressed == syllables.size(); ++s)
        for (std::size_t p = syllables[s].nucleus; p < syllables[s].coda; ++p)
            if (segments[p].accented) {
                stressed = s;
                break;
            }
    if (stressed == syllables.size())
        stressed = SpanishWordDetail::defaultStressedSyllable(w, syllables.size());

    std::string out;
    out.reserve(2 * segments.size() + 8);
    for (std::size_t i = 0; i < syllables.size(); ++i) {
        const SpanishWordDetail::SyllableBounds &syllable = syllables[i];
        std::string_view mark;
        bool openE = false;
        if (i == stressed) {
            mark = stress == Stress::primary ? "\u02c8" : stress == Stress::secondary ? "\u02cc" : "";
            // A stressed "e" closed by "n" before another consonant is open.
            const bool closedByN = syllable.end > syllable.coda && segments[syllable.coda].phone == "n";
            const bool consonantFollows =
                syllable.end - syllable.coda > 1 ||
                (i + 1 < syllables.size() && syllables[i + 1].nucleus > syllables[i + 1].onset);
            openE = stress == Stress::primary && closedByN && consonantFollows;
        } else if (stress == Stress::primary && i + 1 < stressed && i % 2 == 0) {
            mark = "\u02cc";
        }
        for (std::size_t p = syllable.onset; p < syllable.nucleus; ++p)
            out += segments[p].phone;
        // The nucleus, the mark inside it.
        const std::size_t m = syllable.coda - syllable.nucleus;
        const auto at = [&](std::size_t k) { return syllable.nucleus + k; };
        const SpanishWordDetail::NucleusSplit split = SpanishWordDetail::nucleusSplit(m, at, segments);
        SpanishWordDetail::appendWritten(out, 0, split.split, at, segments);
        out += mark;
        const std::size_t afterStart = out.size();
        if (split.diphthong.empty())
            SpanishWordDetail::appendWritten(out, split.split, m, at, segments);
        else
            out += split.diphthong;
        if (openE && std::string_view(out).substr(afterStart) == "e")
            out.replace(afterStart, 1, "\u025b");
        for (std::size_t p = syllable.coda; p < syllable.end; ++p)
            out += segments[p].phone;
    }
    return out;
}

} // namespace DuzezorEduzu::SpanishG2P
