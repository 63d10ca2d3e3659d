#include "DuzezorEduzu/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.h"

#include "platform/text/UnicodeText.h"

#include <unicode/normalizer2.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <limits>

namespace DuzezorEduzu {

namespace {
const std::string_view sentencePieceMarker = "\u2581";

std::string sentencePieceNfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return std::string(text);
    icu::UnicodeString normalized = nfc->normalize(platform::text::UnicodeText::fromUtf8(text), status);
    if (U_FAILURE(status))
        return std::string(text);
    return platform::text::UnicodeText::toUtf8(normalized);
}

// Byte offsets of every scalar start of a valid UTF-8 text, plus the end.
std::vector<std::size_t> sentencePieceScalarStarts(std::string_view text) {
    std::vector<std::size_t> starts;
    starts.reserve(text.size() + 1);
    int32_t i = 0;
    const auto n = static_cast<int32_t>(text.size());
    while (i < n) {
        starts.push_back(static_cast<std::size_t>(i));
        UChar32 c;
        U8_NEXT(text.data(), i, n, c);
    }
    starts.push_back(text.size());
    return starts;
}
} // namespace

SentencePieceTokenizer::SentencePieceTokenizer() {
    auto tables = std::make_shared<Tables>();
    tables->byteToId.fill(-1);
    tables_ = tables;
}

SentencePieceTokenizer::SentencePieceTokenizer(std::span<const uint8_t> modelData) {
    auto tables = std::make_shared<Tables>();
    tables->pieces = SentencePieceProto::parse(modelData);
    float lowest = 0.0f;
    for (std::size_t id = 0; id < tables->pieces.size(); ++id) {
        const auto &piece = tables->pieces[id];
        tables->pieceToId[sentencePieceNfc(piece.piece)] = static_cast<int>(id);
        const int length = static_cast<int>(sentencePieceScalarStarts(piece.piece).size()) - 1;
        tables->maxPieceLength = std::max(tables->maxPieceLength, length);
        if (piece.score < lowest)
            lowest = piece.score;
    }
    tables->unknownScore = lowest - 10.0f;
    for (const auto &[text, id] : tables->pieceToId) {
        const auto starts = sentencePieceScalarStarts(text);
        for (std::size_t k = 1; k + 1 < starts.size(); ++k)
            tables->prefixes.emplace(text.substr(0, starts[k]), -1);
    }
    for (const auto &[text, id] : tables->pieceToId)
        tables->prefixes[text] = id;
    tables->byteToId.fill(-1);
    for (int byte = 0; byte < 256; ++byte) {
        char text[8];
        std::snprintf(text, sizeof text, "<0x%02X>", byte);
        if (auto found = tables->pieceToId.find(std::string_view(text)); found != tables->pieceToId.end())
            tables->byteToId[byte] = found->second;
    }
    tables_ = tables;
}

std::optional<int> SentencePieceTokenizer::byteToId(uint8_t byte) const {
    const int id = tables_->byteToId[byte];
    return id < 0 ? std::nullopt : std::optional<int>(id);
}

std::optional<int> SentencePieceTokenizer::lookup(std::string_view candidate, bool plain) const {
    const auto &map = tables_->pieceToId;
    auto found = plain ? map.find(candidate) : map.find(sentencePieceNfc(candidate));
    if (found == map.end())
        return std::nullopt;
    return found->second;
}

std::vector<int> SentencePieceTokenizer::encode(std::string_view text) const {
    if (text.empty() || tables_->maxPieceLength == 0)
        return {};
    std::string marked(sentencePieceMarker);
    marked.reserve(text.size() * 2 + 3);
    for (char c : text) {
        if (c == ' ')
            marked += sentencePieceMarker;
        else
            marked += c;
    }
    // Invalid bytes become U+FFFD, as any platform string would hold them.
    if (!platform::text::UnicodeText::isValidUtf8(marked))
        marked = platform::text::UnicodeText::toUtf8(platform::text::UnicodeText::fromUtf8(marked));

    const auto starts = sentencePieceScalarStarts(marked);
    const std::size_t n = starts.size() - 1;
    // A run of scalars that normalisation leaves alone (inert: unchanged and composing with nothing)
    // is already in NFC, so it is looked up as is.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    std::vector<std::size_t> plainUntil(n + 1, 0);
    plainUntil[n] = n;
    for (std::size_t j = n; j-- > 0;) {
        int32_t offset = static_cast<int32_t>(starts[j]);
        UChar32 c;
        U8_NEXT(marked.data(), offset, static_cast<int32_t>(marked.size()), c);
        const bool plainScalar = c < 0x300 || (U_SUCCESS(status) && nfc->isInert(c));
        plainUntil[j] = plainScalar ? plainUntil[j + 1] : j;
    }

    const auto &pieces = tables_->pieces;
    // Sums in double: scores are finite floats (the reader refuses others), and a few of them near the
    // float limit would overflow a float sum to -inf, leaving an end position unreached whose back
    // pointer names no piece of the text. No text is long enough to overflow a double this way.
    std::vector<double> best(n + 1, -std::numeric_limits<double>::infinity());
    std::vector<std::pair<int, std::size_t>> back(n + 1, {0, 0});
    best[0] = 0.0;
    const std::size_t maxLength = static_cast<std::size_t>(tables_->maxPieceLength);
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t limit = std::min(maxLength, n - j);
        bool covered = false;
        for (std::size_t len = 1; len <= limit; ++len) {
            const std::string_view candidate(marked.data() + starts[j], starts[j + len] - starts[j]);
            std::optional<int> id;
            if (plainUntil[j] >= j + len) {
                const auto found = tables_->prefixes.find(candidate);
                // Longer plain candidates extend this one; a longer one holding a combining mark may
                // still normalise onto a piece, so only an all-plain rest ends the search.
                if (found == tables_->prefixes.end() && plainUntil[j] >= j + limit)
                    break;
                if (found != tables_->prefixes.end() && found->second >= 0)
                    id = found->second;
            } else {
                id = lookup(candidate, false);
            }
            if (!id)
                continue;
            if (len == 1)
                covered = true;
            const double score = best[j] + static_cast<double>(pieces[*id].score);
            if (score > best[j + len]) {
                best[j + len] = score;
                back[j + len] = {*id, j};
            }
        }
        if (!covered) {
            const double score = best[j] + static_cast<double>(tables_->unknownScore);
            if (score > best[j + 1]) {
                best[j + 1] = score;
                back[j + 1] = {-1, j};
            }
        }
    }

    std::vector<int> reversed;
    std::size_t pos = n;
    while (pos > 0) {
        const auto [id, start] = back[pos];
        if (id >= 0) {
            reversed.push_back(id);
        } else {
            const std::string_view scalar(marked.data() + starts[start], starts[start + 1] - starts[start]);
            std::vector<int> bytes;
            for (char c : scalar) {
                const int byteId = tables_->byteToId[static_cast<unsigned char>(c)];
                if (byteId < 0) {
                    bytes.clear();
                    break;
                }
                bytes.push_back(byteId);
            }
            reversed.insert(reversed.end(), bytes.rbegin(), bytes.rend());
        }
        pos = start;
    }
    return {reversed.rbegin(), reversed.rend()};
}

} // namespace DuzezorEduzu
