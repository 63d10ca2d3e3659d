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

std::string writtenSegment(const Segment &segment) {
    if (segment.kind != SegmentKind::glide)
        return segment.phone;
    return segment.phone == "i" ? "j" : "w";
}

std::string phonesAt(const std::vector<std::size_t> &positions, const std::vector<Segment> &segments) {
    std::string out;
    for (std::size_t p : positions)
        out += segments[p].phone;
    return out;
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
        if (Tables::inScalars(Tables::spanishLetters, Tables::soleScalar(character))) {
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
            allSpanish = allSpanish && Tables::inScalars(Tables::spanishLetters, Tables::soleScalar(kept));
        if (allSpanish)
            out += rest;
    });
    return out;
}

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
    auto consonant = [&](std::string phone) {
        out.push_back({std::move(phone), SegmentKind::consonant, false});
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
            consonant(std::move(phone));
            break;
        }
        }
        i += consumed;
    }
    return out;
}

} // namespace SpanishWordDetail

std::optional<std::vector<Syllable>> syllabify(std::vector<Segment> &segments) {
    const std::size_t n = segments.size();
    if (n == 0)
        return std::nullopt;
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
        if (n >= 3 && is(1, glide) && is(2, vowel) && SpanishWordDetail::isLiquidPhone(segments[0].phone))
            segments[1].kind = vowel;
        for (std::size_t j = 2; j + 1 < n; ++j)
            if (is(j, glide) && is(j + 1, vowel) && SpanishWordDetail::isLiquidPhone(segments[j - 1].phone) &&
                (is(j - 2, consonant) || segments[j - 1].phone == "r"))
                segments[j].kind = vowel;
        for (std::size_t k = 1; k < n; ++k)
            if (is(k - 1, glide) && is(k, glide))
                segments[k].kind = vowel;
    }

    // Nuclei: runs of vowels and glides; a second vowel starts a new one (hiatus). [first, end) each.
    std::vector<std::pair<std::size_t, std::size_t>> nuclei;
    nuclei.reserve(n);
    bool inRun = false;
    bool runHasVowel = false;
    for (std::size_t k = 0; k < n; ++k) {
        if (is(k, consonant)) {
            inRun = false;
            continue;
        }
        if (!inRun || (is(k, vowel) && runHasVowel)) {
            nuclei.emplace_back(k, k);
            inRun = true;
            runHasVowel = false;
        }
        nuclei.back().second = k + 1;
        runHasVowel = runHasVowel || is(k, vowel);
    }
    if (nuclei.empty())
        return std::nullopt;

    auto positions = [](std::size_t from, std::size_t to) {
        std::vector<std::size_t> out;
        out.reserve(to - from);
        for (std::size_t k = from; k < to; ++k)
            out.push_back(k);
        return out;
    };
    std::vector<Syllable> syllables;
    syllables.reserve(nuclei.size());
    std::size_t previousEnd = 0;
    for (std::size_t s = 0; s < nuclei.size(); ++s) {
        // The consonants between the previous nucleus and this one.
        const std::size_t first = previousEnd;
        const std::size_t end = nuclei[s].first;
        std::size_t onsetStart = first;
        if (s > 0 && end - first >= 2) {
            const bool cluster =
                Tables::onsetClusters().contains(segments[end - 2].phone + segments[end - 1].phone);
            onsetStart = end - (cluster ? 2 : 1);
            syllables.back().coda = positions(first, onsetStart);
        }
        Syllable syllable;
        syllable.onset = positions(onsetStart, end);
        syllable.nucleus = positions(nuclei[s].first, nuclei[s].second);
        previousEnd = nuclei[s].second;
        syllables.push_back(std::move(syllable));
    }
    syllables.back().coda = positions(previousEnd, n);
    return syllables;
}

std::size_t stressedSyllable(std::string_view word, const std::vector<Segment> &segments,
                             const std::vector<Syllable> &syllables) {
    for (std::size_t s = 0; s < syllables.size(); ++s)
        for (std::size_t p : syllables[s].nucleus)
            if (segments[p].accented)
                return s;
    if (syllables.size() == 1)
        return 0;
    const char32_t last = Tables::soleScalar(UnicodeUtf8::lastCharacter(word));
    const bool penultimate = Tables::inScalars(U"aeious", last) || last == U'n';
    return penultimate ? syllables.size() - 2 : syllables.size() - 1;
}

std::pair<std::string, std::string> nucleus(const Syllable &syllable, const std::vector<Segment> &segments) {
    const std::vector<std::size_t> &positions = syllable.nucleus;
    const std::size_t m = positions.size();
    auto writtenRange = [&](std::size_t from, std::size_t to) {
        std::string out;
        for (std::size_t k = from; k < to; ++k)
            out += SpanishWordDetail::writtenSegment(segments[positions[k]]);
        return out;
    };
    if (m >= 2) {
        const Segment &vowelPart = segments[positions[m - 2]];
        const Segment &glidePart = segments[positions[m - 1]];
        if (glidePart.kind == SegmentKind::glide && vowelPart.kind == SegmentKind::vowel)
            if (const auto *symbol = Tables::fallingDiphthongs().find(vowelPart.phone + glidePart.phone))
                return {writtenRange(0, m - 2), *symbol};
    }
    std::size_t split = m == 0 ? 0 : m - 1;
    for (std::size_t k = 0; k < m; ++k)
        if (segments[positions[k]].kind == SegmentKind::vowel) {
            split = k;
            break;
        }
    return {writtenRange(0, split), writtenRange(split, m)};
}

std::string phonemizeWord(std::string_view word, Stress stress) {
    const std::string w = UnicodeUtf8::lowercased(UnicodeUtf8::nfc(word));

    // Adverbs in -mente keep the stress of their stem and add their own.
    if (stress == Stress::primary && SpanishWordDetail::endsWithMente(w) &&
        UnicodeUtf8::characterCount(w) >= 7)
        return phonemizeWord(UnicodeUtf8::droppingLastCharacters(w, 5), Stress::primary) + "m\u02c8ente";

    std::u32string letters;
    letters.reserve(w.size());
    UnicodeUtf8::forEachCharacter(foldForeign(w), [&](std::string_view character) {
        letters.push_back(Tables::soleScalar(character));
    });
    std::vector<Segment> segments = SpanishWordDetail::segmentLetters(letters);
    const std::optional<std::vector<Syllable>> syllables = syllabify(segments);
    if (!syllables) {
        std::string out;
        for (const Segment &s : segments)
            out += s.phone;
        return out;
    }

    const std::size_t stressed = stressedSyllable(w, segments, *syllables);
    std::string out;
    for (std::size_t i = 0; i < syllables->size(); ++i) {
        const Syllable &syllable = (*syllables)[i];
        auto [before, after] = nucleus(syllable, segments);
        std::string_view mark;
        if (i == stressed) {
            mark = stress == Stress::primary ? "\u02c8" : stress == Stress::secondary ? "\u02cc" : "";
            // A stressed "e" closed by "n" before another consonant is open.
            const bool closedByN = !syllable.coda.empty() && segments[syllable.coda.front()].phone == "n";
            const bool consonantFollows =
                syllable.coda.size() > 1 || (i + 1 < syllables->size() && !(*syllables)[i + 1].onset.empty());
            if (stress == Stress::primary && after == "e" && closedByN && consonantFollows)
                after = "\u025b";
        } else if (stress == Stress::primary && i + 1 < stressed && i % 2 == 0) {
            mark = "\u02cc";
        }
        out += SpanishWordDetail::phonesAt(syllable.onset, segments);
        out += before;
        out += mark;
        out += after;
        out += SpanishWordDetail::phonesAt(syllable.coda, segments);
    }
    return out;
}

} // namespace DuzezorEduzu::SpanishG2P
