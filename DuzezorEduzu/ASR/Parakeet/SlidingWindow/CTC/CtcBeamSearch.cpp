#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CTC/CtcBeamSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CTC/CtcScoreArray.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/sys/NumberCheck.h"

namespace DuzezorEduzu {

namespace {

constexpr float beamNegativeInfinity = -std::numeric_limits<float>::infinity();
constexpr std::string_view beamWordStartMarker = "\u2581";

struct BeamPrefixHash {
    std::size_t operator()(const std::vector<int> &prefix) const {
        std::size_t hash = prefix.size();
        for (int id : prefix)
            hash ^= std::hash<int>{}(id) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
        return hash;
    }
};

// The next frame's hypotheses, keyed by prefix, kept in the order they were first merged.
class BeamSet {
public:
    void merge(CtcBeam beam) {
        auto [slot, inserted] = index_.try_emplace(beam.prefix, beams_.size());
        if (inserted) {
            beams_.push_back(std::move(beam));
            return;
        }
        CtcBeam &kept = beams_[slot->second];
        kept.pBlank = logAddExp(kept.pBlank, beam.pBlank);
        kept.pNonBlank = logAddExp(kept.pNonBlank, beam.pNonBlank);
    }
    std::vector<CtcBeam> take() { return std::move(beams_); }

private:
    std::unordered_map<std::vector<int>, std::size_t, BeamPrefixHash> index_;
    std::vector<CtcBeam> beams_;
};

// A NaN or +inf score makes every total it touches NaN or +inf, and the sort by total then keeps an
// arbitrary beam (a transcript cut short, silently): such a frame is refused. -inf is a log of zero.
void checkScores(std::span<const std::vector<float>> logProbs, const ARPALanguageModel *lm, float lmWeight,
                 float wordBonus) {
    const platform::sys::NumberCheck check("ctcBeamSearch");
    for (std::size_t t = 0; t < logProbs.size(); ++t)
        for (std::size_t c = 0; c < logProbs[t].size(); ++c) {
            const float value = logProbs[t][c];
            if (std::isnan(value) || value == std::numeric_limits<float>::infinity())
                check.refuse("logProbs[" + std::to_string(t) + "][" + std::to_string(c) + "]",
                             platform::sys::numberText(value), "a finite log-probability or -inf");
        }
    if (lm != nullptr) {
        check.finite(lmWeight, "lmWeight");
        check.finite(wordBonus, "wordBonus");
    }
}

std::string joinedPieces(const std::vector<std::string> &pieces) {
    return std::accumulate(pieces.begin(), pieces.end(), std::string());
}

} // namespace

float CtcBeam::totalAcoustic() const {
    return logAddExp(pBlank, pNonBlank);
}

std::optional<int> CtcBeam::lastToken() const {
    if (prefix.empty())
        return std::nullopt;
    return prefix.back();
}

float logAddExp(float a, float b) {
    if (a == beamNegativeInfinity)
        return b;
    if (b == beamNegativeInfinity)
        return a;
    const float m = std::max(a, b);
    // ln(e^inf + e^b) is inf; the shifted form below would give inf - inf.
    if (m == -beamNegativeInfinity)
        return m;
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

std::string ctcBeamSearch(std::span<const std::vector<float>> logProbs, const CtcTokenVocabulary &vocabulary,
                          const ARPALanguageModel *lm, int beamWidth, float lmWeight, float wordBonus,
                          int blankId, int tokenCandidates) {
    if (logProbs.empty() || logProbs.front().empty())
        return {};
    checkScores(logProbs, lm, lmWeight, wordBonus);
    const std::size_t classCount = logProbs.front().size();
    const std::size_t candidateLimit = static_cast<std::size_t>(std::max(tokenCandidates, 0));
    const std::size_t beamLimit = static_cast<std::size_t>(std::max(beamWidth, 0));

    std::vector<CtcBeam> beams{CtcBeam{{}, 0.0f, beamNegativeInfinity, 0.0f, {}, std::nullopt}};
    std::vector<int> candidates;
    for (const std::vector<float> &row : logProbs) {
        auto score = [&row](std::size_t id) { return id < row.size() ? row[id] : beamNegativeInfinity; };
        const float blank = blankId >= 0 ? score(static_cast<std::size_t>(blankId)) : beamNegativeInfinity;
        candidates.clear();
        for (std::size_t id = 0; id < classCount; ++id)
            if (static_cast<int>(id) != blankId)
                candidates.push_back(static_cast<int>(id));
        std::stable_sort(candidates.begin(), candidates.end(), [&](int a, int b) {
            return score(static_cast<std::size_t>(a)) > score(static_cast<std::size_t>(b));
        });
        if (candidates.size() > candidateLimit)
            candidates.resize(candidateLimit);

        BeamSet next;
        for (const CtcBeam &beam : beams) {
            const float total = beam.totalAcoustic();
            next.merge({beam.prefix, total + blank, beamNegativeInfinity, beam.lmScore, beam.wordPieces,
                        beam.prevWord});
            for (int c : candidates) {
                const float p = score(static_cast<std::size_t>(c));
                const auto entry = vocabulary.find(c);
                const std::string_view piece = entry == vocabulary.end() ? std::string_view() : entry->second;

                std::vector<std::string> pieces;
                std::optional<std::string> previousWord;
                float delta = 0.0f;
                if (lm != nullptr) {
                    previousWord = beam.prevWord;
                    if (piece.starts_with(beamWordStartMarker)) {
                        const std::string completed = joinedPieces(beam.wordPieces);
                        if (!completed.empty()) {
                            delta = lmWeight * lm->score(completed, beam.prevWord) + wordBonus;
                            previousWord = completed;
                        }
                        if (piece.size() > beamWordStartMarker.size())
                            pieces.emplace_back(piece.substr(beamWordStartMarker.size()));
                    } else {
                        pieces = beam.wordPieces;
                        pieces.emplace_back(piece);
                    }
                }

                std::vector<int> extended = beam.prefix;
                extended.push_back(c);
                if (beam.lastToken() == c) {
                    next.merge({beam.prefix, beamNegativeInfinity, beam.pNonBlank + p, beam.lmScore,
                                beam.wordPieces, beam.prevWord});
                    next.merge({std::move(extended), beamNegativeInfinity, beam.pBlank + p,
                                beam.lmScore + delta, std::move(pieces), std::move(previousWord)});
                } else {
                    next.merge({std::move(extended), beamNegativeInfinity, total + p, beam.lmScore + delta,
                                std::move(pieces), std::move(previousWord)});
                }
            }
        }
        beams = next.take();
        std::stable_sort(beams.begin(), beams.end(),
                         [](const CtcBeam &a, const CtcBeam &b) { return a.total() > b.total(); });
        if (beams.size() > beamLimit)
            beams.resize(beamLimit);
    }

    if (lm != nullptr)
        for (CtcBeam &beam : beams) {
            const std::string pending = joinedPieces(beam.wordPieces);
            if (!pending.empty())
                beam.lmScore += lmWeight * lm->score(pending, beam.prevWord) + wordBonus;
        }
    const CtcBeam *best = nullptr;
    for (const CtcBeam &beam : beams)
        if (best == nullptr || beam.total() > best->total())
            best = &beam;
    return best == nullptr ? std::string() : decodeCtcTokenIds(best->prefix, vocabulary);
}

std::string ctcBeamSearch(const platform::coreml::MLMultiArray &logProbs,
                          const CtcTokenVocabulary &vocabulary, const ARPALanguageModel *lm, int beamWidth,
                          float lmWeight, float wordBonus, int blankId, int tokenCandidates) {
    if (logProbs.shape().size() < 3)
        return {};
    const CtcScoreArray scores(logProbs, 1, 2);
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(scores.frames()));
    for (int64_t t = 0; t < scores.frames(); ++t) {
        rows[t].resize(static_cast<std::size_t>(scores.classes()));
        for (int64_t c = 0; c < scores.classes(); ++c)
            rows[t][c] = scores(t, c);
    }
    return ctcBeamSearch(rows, vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId, tokenCandidates);
}

} // namespace DuzezorEduzu
