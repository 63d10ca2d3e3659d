// The word-piece rules by which one sliding window is joined to the transcript decoded before it.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/Shared/Text/HorizontalSpace.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

namespace {

constexpr std::string_view seamWordMarker = "\xE2\x96\x81"; // U+2581
constexpr std::string_view seamRightQuote = "\xE2\x80\x99"; // U+2019

bool seamIsPunctuation(UChar32 c) {
    return (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0;
}

// The scalars of a UTF-8 text; a malformed byte counts as one non-punctuation scalar.
std::vector<UChar32> seamScalars(std::string_view text) {
    std::vector<UChar32> scalars;
    const auto length = static_cast<int32_t>(text.size());
    int32_t at = 0;
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(text.data(), at, length, c);
        scalars.push_back(c);
    }
    return scalars;
}

bool seamAllPunctuation(std::string_view text) {
    const auto scalars = seamScalars(text);
    return std::all_of(scalars.begin(), scalars.end(),
                       [](UChar32 c) { return c >= 0 && seamIsPunctuation(c); });
}

bool seamIsMarked(std::string_view piece) {
    return piece.starts_with(seamWordMarker) || piece.starts_with(" ");
}

bool seamIsJoiner(std::string_view text) {
    return text == "'" || text == seamRightQuote || text == "-";
}

// An unmarked piece that carries word text (or nothing at all) rather than punctuation.
bool seamContinuesWord(std::string_view piece) {
    const std::string_view trimmed = trimmingHorizontalSpace(piece);
    return trimmed.empty() || !seamAllPunctuation(trimmed);
}

// A joiner inside a word: the piece is exactly a joiner and an unmarked word piece follows.
bool seamJoinsAt(std::span<const std::string> pieces, std::size_t at) {
    return seamIsJoiner(pieces[at]) && at + 1 < pieces.size() && !seamIsMarked(pieces[at + 1]) &&
           !AsrManager::isPunctuationPiece(pieces[at + 1]);
}

std::string seamReplaceAll(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

int seamWordExtent(std::span<const std::string> in, int from) {
    const auto count = static_cast<int>(in.size());
    if (from < 0 || from >= count)
        throw std::out_of_range("wordExtent: from is " + std::to_string(from) + "; it must be below the " +
                                std::to_string(count) + " pieces");
    int end = from + 1;
    while (end < count) {
        const std::string &piece = in[static_cast<std::size_t>(end)];
        if (seamIsMarked(piece))
            break;
        if (seamContinuesWord(piece)) {
            ++end;
            continue;
        }
        if (seamJoinsAt(in, static_cast<std::size_t>(end))) {
            end += 2;
            continue;
        }
        break;
    }
    return end;
}

bool seamStartsWord(std::span<const std::string> in, int at) {
    // No piece there starts no word.
    if (at < 0 || static_cast<std::size_t>(at) >= in.size())
        return false;
    const std::string &piece = in[static_cast<std::size_t>(at)];
    if (!seamIsMarked(piece))
        return false;
    if (!AsrManager::isPunctuationPiece(piece))
        return true;
    const std::string bare = seamReplaceAll(piece, seamWordMarker, "");
    const auto next = static_cast<std::size_t>(at) + 1;
    return seamIsJoiner(trimmingHorizontalSpace(bare)) && next < in.size() && !seamIsMarked(in[next]) &&
           !AsrManager::isPunctuationPiece(in[next]);
}

std::span<const std::string> seamSlice(const std::vector<std::string> &pieces, int from, int to) {
    return std::span<const std::string>(pieces).subspan(static_cast<std::size_t>(from),
                                                        static_cast<std::size_t>(to - from));
}

} // namespace

std::string AsrManager::wordCore(std::span<const std::string> pieces) {
    std::string joined;
    for (const std::string &piece : pieces)
        joined += piece;
    joined = seamReplaceAll(seamReplaceAll(std::move(joined), seamWordMarker, " "), seamRightQuote, "'");
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(joined);
    unicode.toLower(icu::Locale::getRoot());
    std::string lowered;
    unicode.toUTF8String(lowered);

    const auto strip = [](std::int32_t c) {
        return c >= 0 && (isHorizontalSpace(c) || seamIsPunctuation(c));
    };
    return std::string(trimmingScalars(lowered, strip));
}

std::optional<int> AsrManager::trailingWordStartIndex(const std::vector<std::string> &pieces) {
    for (auto i = static_cast<int>(pieces.size()) - 1; i >= 1; --i)
        if (seamIsMarked(pieces[static_cast<std::size_t>(i)]))
            return i;
    return std::nullopt;
}

bool AsrManager::isPunctuationPiece(std::string_view piece) {
    if (piece.starts_with(seamWordMarker))
        piece.remove_prefix(seamWordMarker.size());
    const std::string_view trimmed = trimmingHorizontalSpace(piece);
    return !trimmed.empty() && seamAllPunctuation(trimmed);
}

bool AsrManager::startsWordPiece(const std::vector<std::string> &in, int at) {
    return seamStartsWord(in, at);
}

int AsrManager::wordExtent(const std::vector<std::string> &in, int from) {
    return seamWordExtent(in, from);
}

std::vector<AsrManager::SeamWord> AsrManager::words(const std::vector<std::string> &in,
                                                    const std::vector<int> &timestamps, int upTo) {
    const int n =
        std::max(0, std::min({static_cast<int>(in.size()), static_cast<int>(timestamps.size()), upTo}));
    std::vector<SeamWord> found;
    int i = 0;
    while (i < n) {
        if (seamStartsWord(in, i)) {
            const int end = std::min(seamWordExtent(in, i), n);
            found.push_back({wordCore(seamSlice(in, i, end)), timestamps[static_cast<std::size_t>(i)]});
            i = end;
        } else {
            ++i;
        }
    }
    return found;
}

std::vector<std::string> AsrManager::firstWordPieces(std::span<const std::string> pieces) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (seamStartsWord(pieces, static_cast<int>(i))) {
            const auto end = static_cast<std::size_t>(seamWordExtent(pieces, static_cast<int>(i)));
            return {pieces.begin() + static_cast<std::ptrdiff_t>(i),
                    pieces.begin() + static_cast<std::ptrdiff_t>(end)};
        }
    }
    return {};
}

AsrManager::SeamDecision AsrManager::reconcileFinalWindowSeam(const FinalWindowSeam &seam) {
    const auto &P = seam.previousTokens;
    const auto &PT = seam.previousTimestamps;
    const auto &C = seam.currentTokens;
    const auto &CT = seam.currentTimestamps;
    const auto &CP = seam.currentPieces;
    const auto &PP = seam.previousPieces;
    const int w = seam.trailingWordStart;
    const int jitter = seam.jitterFrames;
    const int tolerance = seam.frameTolerance;
    const auto previousCount = static_cast<int>(P.size());
    const auto currentCount = static_cast<int>(C.size());
    if (!(0 < w && w < previousCount) || PT.size() != P.size() || PP.size() != P.size() ||
        CT.size() != C.size() || CP.size() != C.size() || C.empty())
        return {};

    const auto at = [](const auto &list, int index) { return list[static_cast<std::size_t>(index)]; };
    const int trailingCount = previousCount - w;
    const int seamFrame = at(PT, w);
    const int lastFrame = at(PT, previousCount - 1);
    const int limit = lastFrame + jitter;
    const bool contained = *std::max_element(CT.begin(), CT.end()) <= limit;
    const auto loosePunctuation = [&](int j) {
        return isPunctuationPiece(at(CP, j)) && !seamStartsWord(CP, j);
    };

    // A fragment that continues a word cut at the window's start.
    int j = 0;
    while (j < currentCount) {
        const std::string &piece = at(CP, j);
        if (seamIsMarked(piece))
            break;
        if (seamContinuesWord(piece)) {
            ++j;
            continue;
        }
        if (seamJoinsAt(CP, static_cast<std::size_t>(j))) {
            j += 2;
            continue;
        }
        break;
    }
    const int fragmentLength = j;

    // Words the window repeats from before the trailing word.
    const std::vector<SeamWord> earlier = words(PP, PT, w);
    while (j < currentCount) {
        if (loosePunctuation(j) && at(CT, j) <= seamFrame) {
            ++j;
            continue;
        }
        if (!seamStartsWord(CP, j))
            break;
        const int end = seamWordExtent(CP, j);
        const std::string core = wordCore(seamSlice(CP, j, end));
        if (at(CT, j) > seamFrame + jitter || core.empty())
            break;
        const int frame = at(CT, j);
        const bool repeated = std::any_of(earlier.begin(), earlier.end(), [&](const SeamWord &word) {
            return word.core == core && std::abs(word.frame - frame) <= tolerance;
        });
        if (!repeated)
            break;
        j = end;
    }

    const std::string trailingCore = wordCore(seamSlice(PP, w, previousCount));
    const std::string currentCore = wordCore(firstWordPieces(seamSlice(CP, j, currentCount)));
    int wordStart = j;
    while (wordStart < currentCount && !seamStartsWord(CP, wordStart))
        ++wordStart;

    bool drop = false;
    if (!contained) {
        const bool near = wordStart < currentCount && at(CT, wordStart) <= limit;
        if (trailingCore.empty() || currentCore.empty() || trailingCore == currentCore)
            drop = false;
        else if (near && currentCore.starts_with(trailingCore))
            drop = true;
        else if (fragmentLength != 0 && at(CT, 0) >= seamFrame)
            drop = false;
        else
            drop = near;
    }
    const int droppedPrevious = drop ? trailingCount : 0;
    const int keptLength = drop ? w : previousCount;
    const int lastKeptFrame = keptLength > 0 ? at(PT, keptLength - 1) : -1;

    // The trailing word already decoded (and held back) before the seam.
    bool suppressedCopy = false;
    if (seam.suppressedPieces.size() == seam.suppressedTimestamps.size()) {
        for (const SeamWord &word : words(seam.suppressedPieces, seam.suppressedTimestamps,
                                          static_cast<int>(seam.suppressedPieces.size())))
            if (word.core == trailingCore && std::abs(word.frame - seamFrame) <= tolerance)
                suppressedCopy = true;
    }

    if (!drop && !suppressedCopy && currentCore == trailingCore && wordStart < currentCount &&
        std::abs(at(CT, wordStart) - seamFrame) <= tolerance) {
        j = seamWordExtent(CP, wordStart);
        if (isPunctuationPiece(at(PP, previousCount - 1)))
            while (j < currentCount && loosePunctuation(j))
                ++j;
    }

    // Tokens that repeat kept ones at (nearly) the same frames.
    while (j < currentCount) {
        if (loosePunctuation(j) && at(CT, j) <= seamFrame) {
            ++j;
            continue;
        }
        if (at(CT, j) > lastKeptFrame + jitter || keptLength == 0)
            break;
        const int end = seamStartsWord(CP, j) ? seamWordExtent(CP, j) : j + 1;
        bool allKept = true;
        for (int u = j; u < end && allKept; ++u) {
            bool found = false;
            for (int k = 0; k < keptLength && !found; ++k)
                found = at(P, k) == at(C, u) && std::abs(at(PT, k) - at(CT, u)) <= tolerance;
            allKept = found;
        }
        if (!allKept)
            break;
        j = end;
    }
    return {droppedPrevious, j};
}

} // namespace DuzezorEduzu
