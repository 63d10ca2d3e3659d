#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.h"

#include "platform/sys/NumberCheck.h"
#include "platform/text/UnicodeText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

namespace unicode = platform::text::UnicodeText;

namespace {

constexpr char32_t biasWordStart = U'\u2581';

bool biasIsCjk(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

std::u32string biasCodePoints(const icu::UnicodeString &text, int32_t begin, int32_t end) {
    std::u32string out;
    for (int32_t i = begin; i < end; i = text.moveIndex32(i, 1))
        out.push_back(static_cast<char32_t>(text.char32At(i)));
    return out;
}

// Appends the lower-case NFC code points of `text` to `out`.
void biasAppendNormalised(const std::string &text, std::u32string &out) {
    // Most pieces are ASCII with at most the marker, which lower-casing and NFC leave as they are except
    // for the ASCII capitals: no need for ICU there.
    static const std::string markerBytes = "\xE2\x96\x81";
    const std::size_t start = out.size();
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out.push_back(static_cast<char32_t>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte));
            ++i;
        } else if (text.compare(i, markerBytes.size(), markerBytes) == 0) {
            out.push_back(biasWordStart);
            i += markerBytes.size();
        } else {
            out.resize(start);
            const icu::UnicodeString normal = unicode::canonicalComposed(unicode::lowercased(unicode::fromUtf8(text)));
            out += biasCodePoints(normal, 0, normal.length());
            return;
        }
    }
}

// Long enough: three characters without whitespace, two when any code point is CJK.
bool biasSurfaceLongEnough(const std::string &surface) {
    const icu::UnicodeString text = unicode::fromUtf8(surface);
    icu::UnicodeString kept;
    bool cjk = false;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        cjk = cjk || biasIsCjk(static_cast<char32_t>(c));
        if (!unicode::isWhiteSpace(c))
            kept.append(c);
    }
    return unicode::characterCount(kept) >= (cjk ? 2u : 3u);
}

} // namespace

struct NemotronVocabularyBias::TrieNode {
    std::map<char32_t, std::unique_ptr<TrieNode>> children;
    std::vector<std::size_t> entryIndices;
};

NemotronVocabularyBias::NemotronVocabularyBias() : trieRoot_(std::make_unique<TrieNode>()) {}
NemotronVocabularyBias::~NemotronVocabularyBias() = default;

float NemotronVocabularyBias::effectiveBoost(const CustomVocabularyTerm &term, float defaultBoost) {
    // The boost is added to logits: not a number or infinite, it would decide every pick by itself.
    static const platform::sys::NumberCheck check("NemotronVocabularyBias");
    check.finite(defaultBoost, "defaultBoost");
    // Larger weights are CTC rescoring values, not logit bonuses; NaN fails the test too.
    if (term.weight() && *term.weight() <= weightCeiling)
        return *term.weight();
    return defaultBoost;
}

std::vector<std::string> NemotronVocabularyBias::usableSurfaces(const CustomVocabularyTerm &term,
                                                                float defaultBoost) {
    if (!(effectiveBoost(term, defaultBoost) > 0.0f))
        return {};
    std::vector<std::string> surfaces;
    if (biasSurfaceLongEnough(term.text()))
        surfaces.push_back(term.text());
    if (term.aliases())
        for (const auto &alias : *term.aliases())
            if (biasSurfaceLongEnough(alias))
                surfaces.push_back(alias);
    return surfaces;
}

std::u32string NemotronVocabularyBias::pieceForm(const std::string &surface) {
    const icu::UnicodeString text = unicode::canonicalComposed(unicode::lowercased(unicode::fromUtf8(surface)));
    const bool cjkInitial = text.length() > 0 && biasIsCjk(static_cast<char32_t>(text.char32At(0)));
    const std::vector<int32_t> bounds = unicode::characterBoundaries(text);
    std::u32string form;
    bool afterSpace = true;
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        if (unicode::isWhiteSpace(text.char32At(bounds[k]))) {
            afterSpace = true;
            continue;
        }
        if (afterSpace && !cjkInitial)
            form.push_back(biasWordStart);
        afterSpace = false;
        form += biasCodePoints(text, bounds[k], bounds[k + 1]);
    }
    return form;
}

std::unique_ptr<NemotronVocabularyBias>
NemotronVocabularyBias::make(const std::vector<CustomVocabularyTerm> &terms, Pieces pieces,
                             float defaultBoost) {
    std::unique_ptr<NemotronVocabularyBias> bias(new NemotronVocabularyBias());
    for (const auto &term : terms) {
        const float boost = effectiveBoost(term, defaultBoost);
        for (const auto &surface : usableSurfaces(term, defaultBoost)) {
            bias->entries_.push_back({pieceForm(surface), boost});
            bias->tailCap_ = std::max(bias->tailCap_, bias->entries_.back().pieceForm.size());
        }
    }
    if (bias->entries_.empty())
        return nullptr;
    for (const auto &[id, piece] : pieces) {
        // Specials and language tags never take part.
        if (piece.size() >= 2 && piece.front() == '<' && piece.back() == '>')
            continue;
        const std::size_t offset = bias->pieceText_.size();
        biasAppendNormalised(piece, bias->pieceText_);
        bias->pieceById_.push_back({id, {offset, bias->pieceText_.size() - offset}});
    }
    // The text is whole now, so views into it stay valid.
    const std::u32string_view text = bias->pieceText_;
    bias->idsByPiece_.reserve(bias->pieceById_.size());
    for (const auto &[id, span] : bias->pieceById_)
        bias->idsByPiece_.emplace(text.substr(span.offset, span.length), id);
    for (std::size_t e = 0; e < bias->entries_.size(); ++e) {
        TrieNode *node = bias->trieRoot_.get();
        for (const char32_t c : bias->entries_[e].pieceForm) {
            auto &child = node->children[c];
            if (!child)
                child = std::make_unique<TrieNode>();
            node = child.get();
            node->entryIndices.push_back(e);
        }
    }
    for (const auto &entry : bias->entries_)
        bias->accumulate(entry, 0, bias->freshStartCandidates_);
    return bias;
}

void NemotronVocabularyBias::accumulate(const Entry &entry, std::size_t offset,
                                        std::map<std::int64_t, float> &into) const {
    const std::u32string &form = entry.pieceForm;
    std::u32string piece;
    std::size_t letters = 0;
    for (std::size_t k = offset; k < form.size(); ++k) {
        piece.push_back(form[k]);
        if (form[k] != biasWordStart)
            ++letters;
        if (piece.size() == 1 && piece[0] == biasWordStart)
            continue;
        // A one-letter word-start piece is too common to mean the term has begun.
        if (offset == 0 && form[0] == biasWordStart && letters <= 1)
            continue;
        const auto [first, last] = idsByPiece_.equal_range(std::u32string_view(piece));
        for (auto match = first; match != last; ++match) {
            auto [slot, inserted] = into.try_emplace(match->second, entry.boost);
            if (!inserted && slot->second < entry.boost)
                slot->second = entry.boost;
        }
    }
}

void NemotronVocabularyBias::observe(std::int64_t tokenId) {
    const auto found = std::lower_bound(pieceById_.begin(), pieceById_.end(), tokenId,
                                        [](const auto &entry, std::int64_t id) { return entry.first < id; });
    if (found == pieceById_.end() || found->first != tokenId)
        return;
    tail_.append(pieceText_, found->second.offset, found->second.length);
    if (tail_.size() > tailCap_)
        tail_.erase(0, tail_.size() - tailCap_);
    cached_.reset();
}

void NemotronVocabularyBias::resetMatchState() {
    tail_.clear();
    cached_.reset();
}

const std::vector<NemotronVocabularyBias::Candidate> &NemotronVocabularyBias::candidates() {
    if (cached_)
        return *cached_;
    std::map<std::int64_t, float> boosts = freshStartCandidates_;
    const std::size_t n = tail_.size();
    for (std::size_t i = n - std::min(tailCap_, n); i < n; ++i) {
        const TrieNode *node = trieRoot_.get();
        for (std::size_t j = i; j < n && node; ++j) {
            const auto child = node->children.find(tail_[j]);
            node = child == node->children.end() ? nullptr : child->second.get();
        }
        if (!node)
            continue;
        for (const std::size_t e : node->entryIndices)
            accumulate(entries_[e], n - i, boosts);
    }
    std::vector<Candidate> list;
    list.reserve(boosts.size());
    for (const auto &[id, boost] : boosts)
        list.push_back({id, boost});
    cached_ = std::move(list);
    return *cached_;
}

std::int64_t NemotronVocabularyBias::pick(const float *logits, std::size_t count, std::int64_t plain) {
    if (plain < 0 || static_cast<std::size_t>(plain) >= count)
        throw std::out_of_range("NemotronVocabularyBias.pick: plain is " + std::to_string(plain) +
                                "; it must be below the " + std::to_string(count) + " logits");
    std::int64_t best = plain;
    float bestScore = logits[plain];
    for (const Candidate &candidate : candidates()) {
        if (candidate.tokenId < 0 || static_cast<std::size_t>(candidate.tokenId) >= count)
            continue;
        const float score = candidate.boost + logits[candidate.tokenId];
        if (bestScore < score) {
            best = candidate.tokenId;
            bestScore = score;
        }
    }
    return best;
}

bool nemotronBiasLogEnabled() {
    static const bool enabled = [] {
        const char *value = std::getenv("DUZEZOREDUZU_BIAS_LOG");
        if (!value || !*value)
            return false;
        std::string lowered(value);
        for (char &c : lowered)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lowered != "0" && lowered != "false";
    }();
    return enabled;
}

} // namespace DuzezorEduzu
