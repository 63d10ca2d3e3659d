// The finite-extremes rows of the Chatterbox and NeuTTS generation steps and the seeded noise: the
// samplers, whose draws over many seeds must follow the exact distribution of their settings (computed
// in double) and never land on a token that distribution cannot give; the temperature check on the
// first logits; the attention rows the alignment analyzer reads, and the logits it edits; and the normal
// fills, which overwrite a buffer whatever it held.
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxGaussian.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSampling.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsSynthesizer.h"
#include "DuzezorEduzu/TTS/Shared/SeededNormalStream.h"
#include "tests/DuzezorEduzu/FiniteExtremeTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace finite_extremes_chatterbox_neu {

using namespace DuzezorEduzu;
using finite_extremes::Entry;
using finite_extremes::Outcome;
using finite_extremes::refusedOr;

std::string key(const std::string &header, const std::string &parameter) {
    return finite_extremes::parameterKey("TTS/" + header, parameter);
}

Outcome wrong(const std::string &what) {
    return {std::nullopt, 0, what};
}

constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

// Logits of 256 tokens between -4 and 4, not all of one sign.
std::vector<float> logits256() {
    std::vector<float> values(256);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = 4.0f * static_cast<float>(std::sin(0.37 * static_cast<double>(i) + 0.2));
    return values;
}

// A repetition history that holds the tokens the extremes land on (the middle two) and three others.
const std::vector<int> &history() {
    static const std::vector<int> ids = {3, 128, 129, 64, 200, 128};
    return ids;
}

std::vector<int> distinctHistory(std::size_t count) {
    std::vector<int> ids;
    for (const int id : history())
        if (id >= 0 && static_cast<std::size_t>(id) < count &&
            std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    return ids;
}

// exp(l - largest), normalised; -inf weighs 0. Nothing overflows in double for float logits scaled by
// a factor of a few.
std::vector<double> softmaxOf(const std::vector<double> &logits) {
    const double largest = *std::max_element(logits.begin(), logits.end());
    std::vector<double> p(logits.size(), 0.0);
    if (largest == minusInfinity)
        return p;
    double sum = 0;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        p[i] = logits[i] == minusInfinity ? 0.0 : std::exp(logits[i] - largest);
        sum += p[i];
    }
    for (double &value : p)
        value /= sum;
    return p;
}

void renormalise(std::vector<double> &p) {
    const double sum = std::accumulate(p.begin(), p.end(), 0.0);
    for (double &value : p)
        value /= sum;
}

// The most likely tokens, in a stable descending order, up to the one whose cumulative share reaches
// topP; the rest get 0.
void keepTopP(std::vector<double> &p, double topP) {
    std::vector<std::size_t> order(p.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return p[a] > p[b]; });
    double mass = 0;
    std::size_t k = 0;
    for (; k < order.size(); ++k) {
        mass += p[order[k]];
        if (mass >= topP)
            break;
    }
    for (std::size_t j = k + 1; j < order.size(); ++j)
        p[order[j]] = 0;
    renormalise(p);
}

struct MultilingualSettings {
    float temperature, penalty, minP, topP;
};

// The multilingual sampler's distribution: penalty, temperature (floored at 1e-6), softmax, min-p, top-p.
std::vector<double> multilingualExact(const std::vector<float> &logits, const MultilingualSettings &s) {
    std::vector<double> l(logits.begin(), logits.end());
    if (s.penalty != 1.0f)
        for (const int id : distinctHistory(l.size())) {
            double &v = l[static_cast<std::size_t>(id)];
            v = v >= 0 ? v / s.penalty : v * s.penalty;
        }
    const double scale =
        s.temperature == 1.0f ? 1.0 : 1.0 / std::max(static_cast<double>(s.temperature), 1e-6);
    for (double &v : l)
        v *= scale;
    std::vector<double> p = softmaxOf(l);
    if (s.minP > 0) {
        const double floor = *std::max_element(p.begin(), p.end()) * s.minP;
        for (double &v : p)
            if (v < floor)
                v = 0;
        renormalise(p);
    }
    if (s.topP < 1.0f)
        keepTopP(p, s.topP);
    return p;
}

struct NanoSettings {
    float temperature;
    int topK;
    float topP, penalty;
};

// The Nano sampler's distribution: temperature, top-k (ties with the k-th kept), top-p over the
// survivors, the penalty on the survivors, softmax.
std::vector<double> nanoExact(const std::vector<float> &logits, const NanoSettings &s) {
    std::vector<double> l(logits.begin(), logits.end());
    if (s.temperature > 0 && s.temperature != 1.0f)
        for (double &v : l)
            v /= s.temperature;
    if (s.topK > 0 && static_cast<std::size_t>(s.topK) < l.size()) {
        std::vector<double> sorted = l;
        std::sort(sorted.begin(), sorted.end(), std::greater<double>());
        const double threshold = sorted[static_cast<std::size_t>(s.topK) - 1];
        for (double &v : l)
            if (v < threshold)
                v = minusInfinity;
    }
    if (s.topP < 1.0f) {
        std::vector<double> q = softmaxOf(l);
        keepTopP(q, s.topP);
        for (std::size_t i = 0; i < l.size(); ++i)
            if (q[i] == 0)
                l[i] = minusInfinity;
    }
    if (s.penalty != 1.0f)
        for (const int id : distinctHistory(l.size())) {
            double &v = l[static_cast<std::size_t>(id)];
            if (v != minusInfinity)
                v = v >= 0 ? v / s.penalty : v * s.penalty;
        }
    return softmaxOf(l);
}

// NeuTTS: the k largest logits (the earlier of equal ones first), `excluding` left out, weighted by
// exp((logit - largest) / temperature), the temperature floored at 1e-6.
std::vector<double> neuTtsExact(const std::vector<float> &logits, int k, float temperature,
                                std::optional<int64_t> excluding) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < logits.size(); ++i)
        if (static_cast<int64_t>(i) != excluding.value_or(-1) &&
            logits[i] > -std::numeric_limits<float>::infinity())
            order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return logits[a] > logits[b]; });
    order.resize(std::min(order.size(), static_cast<std::size_t>(std::max(k, 1))));
    const double t = temperature <= 1e-6f ? 1e-6 : temperature;
    std::vector<double> l(logits.size(), minusInfinity);
    for (const std::size_t i : order)
        l[i] = logits[i] / t;
    return softmaxOf(l);
}

constexpr int drawCount = 2000;

// A token from one seed, as the sampler under test draws it.
using Draw = std::function<int64_t(uint64_t seed)>;

// Draws one token from each of 2000 seeds: every token must be in range and one the exact distribution
// can give, and the shares of the tokens no further from the exact ones, in total variation, than twice
// what 2000 fair draws are expected to stray plus 0.05 (a draw that always lands on one end, or skips
// a part of the tokens, is far past that). The shares are the result.
Outcome drawnLike(const std::vector<double> &exact, const Draw &draw) {
    std::vector<int> counts(exact.size(), 0);
    for (uint64_t seed = 1; seed <= drawCount; ++seed) {
        const int64_t token = draw(seed);
        if (token < 0 || static_cast<std::size_t>(token) >= exact.size())
            return wrong("token " + std::to_string(token) + " is out of range");
        if (!(exact[static_cast<std::size_t>(token)] > 0))
            return wrong("token " + std::to_string(token) + " was drawn, which the logits never give");
        ++counts[static_cast<std::size_t>(token)];
    }
    std::vector<float> shares(exact.size());
    double apart = 0;
    // How far fair draws stray: E|share - p| is about sqrt(2 p (1 - p) / (pi n)).
    double strays = 0;
    for (std::size_t i = 0; i < exact.size(); ++i) {
        shares[i] = static_cast<float>(counts[i]) / drawCount;
        apart += std::abs(static_cast<double>(counts[i]) / drawCount - exact[i]) / 2;
        strays += std::sqrt(2 * exact[i] * (1 - exact[i]) / (std::numbers::pi * drawCount)) / 2;
    }
    if (apart > 2 * strays + 0.05)
        return wrong("the draws are " + std::to_string(apart) +
                     " apart from the exact distribution, fair ones about " + std::to_string(strays));
    return {std::move(shares), exact.size(), ""};
}

// Several settings, one after the other: their shares joined, or the first that went wrong.
Outcome joined(const std::vector<std::function<Outcome()>> &runs) {
    std::vector<float> all;
    for (const auto &run : runs) {
        Outcome outcome = run();
        if (!outcome.values || outcome.values->size() != outcome.expectedCount)
            return outcome;
        all.insert(all.end(), outcome.values->begin(), outcome.values->end());
    }
    const std::size_t count = all.size();
    return {std::move(all), count, ""};
}

using NanoSampler = int (*)(std::span<float>, std::span<const int>, float, int, float, float, SplitMix64 &);

// The Nano sampler (or its step-by-step reference) at its defaults and with a narrower top-k; `partner`,
// when given, must draw the same token from the same logits and seed.
Entry nanoEntry(const char *name, const char *parameter, NanoSampler sampler, NanoSampler partner) {
    return {name,
            {key("Chatterbox/Nano/ChatterboxNanoSynthesizer.h", parameter)},
            "logits",
            logits256,
            [sampler, partner](std::vector<float> logits) {
                return refusedOr([&] {
                    std::vector<std::function<Outcome()>> runs;
                    for (const NanoSettings s :
                         {NanoSettings{0.8f, 1000, 0.95f, 1.2f}, NanoSettings{0.5f, 20, 0.9f, 2.0f}})
                        runs.push_back([&logits, s, sampler, partner] {
                            return drawnLike(nanoExact(logits, s), [&](uint64_t seed) {
                                std::vector<float> mine = logits;
                                SplitMix64 rng(seed);
                                const int token =
                                    sampler(mine, history(), s.temperature, s.topK, s.topP, s.penalty, rng);
                                if (partner) {
                                    std::vector<float> theirs = logits;
                                    SplitMix64 other(seed);
                                    const int expected = partner(theirs, history(), s.temperature, s.topK,
                                                                 s.topP, s.penalty, other);
                                    if (token != expected || std::memcmp(mine.data(), theirs.data(),
                                                                         mine.size() * sizeof(float)) != 0)
                                        throw std::runtime_error(
                                            "the sampler drew " + std::to_string(token) + ", its reference " +
                                            std::to_string(expected) + " (or their logits differ)");
                                }
                                return static_cast<int64_t>(token);
                            });
                        });
                    return joined(runs);
                });
            }};
}

// One head of attention over 1024 key positions (for the prefill, two query rows of it), between 0 and
// 0.2: the same in every head, so an extreme in it reaches the sum of all three.
std::vector<float> attentionRows(std::size_t count) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = 0.1f + 0.1f * static_cast<float>(std::sin(0.013 * static_cast<double>(i)));
    return values;
}

std::vector<float> threeHeads(const std::vector<float> &head) {
    std::vector<float> heads;
    for (int h = 0; h < 3; ++h)
        heads.insert(heads.end(), head.begin(), head.end());
    return heads;
}

// The mean of three equal values is that value: each column must come back as the head's own, to
// rounding.
Outcome meanOfEqualHeads(std::vector<float> row, const std::vector<float> &head) {
    for (std::size_t k = 0; k < row.size(); ++k) {
        const float expected = head[k];
        const float tolerance =
            std::abs(expected) * 0x1.0p-21f + std::numeric_limits<float>::denorm_min() * 2;
        if (std::isfinite(row[k]) && !(std::abs(row[k] - expected) <= tolerance))
            return wrong("column " + std::to_string(k) + " is " + std::to_string(row[k]) +
                         ", the heads hold " + std::to_string(expected));
    }
    const std::size_t count = head.size();
    return {std::move(row), count, ""};
}

constexpr int analyzerEos = 255;

// A Chatterbox analyzer over text columns 10 to 40, its end-of-speech token the last of 256 logits.
ChatterboxAlignmentAnalyzer analyzer() {
    return ChatterboxAlignmentAnalyzer(10, 40, analyzerEos);
}

// Attention at the first text column.
std::vector<std::vector<float>> attentionAtTextStart() {
    std::vector<float> row(64, 0.0f);
    row[10] = 0.9f;
    return {row};
}

// The analyzer edits the logits: early in the text the end token is held back and every other logit is
// kept as it came; once a token repeats, the end is forced and every other token held back.
Outcome analyzedLikeTheRule(const std::vector<float> &logits) {
    std::vector<float> early = logits;
    auto first = analyzer();
    first.step(early, attentionAtTextStart(), 7);
    std::vector<float> expected = logits;
    expected[analyzerEos] = -32768.0f;
    if (std::memcmp(early.data(), expected.data(), early.size() * sizeof(float)) != 0)
        return wrong("early in the text the analyzer changed more than the end token");

    std::vector<float> repeated;
    auto second = analyzer();
    for (int step = 0; step < 3; ++step) {
        repeated = logits;
        second.step(repeated, attentionAtTextStart(), 7);
    }
    std::vector<float> forced(logits.size(), -32768.0f);
    forced[analyzerEos] = 32768.0f;
    if (repeated != forced)
        return wrong("a repeated token did not force the end");
    early.insert(early.end(), repeated.begin(), repeated.end());
    return {std::move(early), 2 * logits.size(), ""};
}

// A buffer filled with noise must hold what a fresh one does: what it held before is overwritten.
using Fill = std::function<void(std::vector<float> &)>;
Entry fillEntry(const char *name, const std::string &covers, std::size_t count, Fill fill) {
    return {name,
            {covers},
            "values",
            [count] { return std::vector<float>(count, 0.5f); },
            [fill](std::vector<float> values) {
                std::vector<float> fresh(values.size(), 0.0f);
                fill(fresh);
                fill(values);
                if (std::memcmp(values.data(), fresh.data(), values.size() * sizeof(float)) != 0)
                    return wrong("the noise depends on what the buffer held");
                const std::size_t size = values.size();
                return Outcome{std::move(values), size, ""};
            }};
}

} // namespace finite_extremes_chatterbox_neu

std::vector<finite_extremes::Entry> finite_extremes::synthesisChatterboxNeuEntries() {
    using namespace finite_extremes_chatterbox_neu;
    const std::string pipeline = "Chatterbox/Pipeline/";
    return {
        {"ChatterboxSynthesizer::sample",
         {key(pipeline + "ChatterboxSynthesizer.h", "sample(logits)")},
         "logits",
         logits256,
         [](std::vector<float> logits) {
             return refusedOr([&] {
                 std::vector<std::function<Outcome()>> runs;
                 // The defaults, then a lower temperature with top-p and no min-p.
                 for (const MultilingualSettings s : {MultilingualSettings{0.8f, 2.0f, 0.05f, 1.0f},
                                                      MultilingualSettings{0.5f, 1.3f, 0.0f, 0.9f}})
                     runs.push_back([&logits, s] {
                         return drawnLike(multilingualExact(logits, s), [&](uint64_t seed) {
                             std::vector<float> mine = logits;
                             SplitMix64 rng(seed);
                             return static_cast<int64_t>(ChatterboxSynthesizer::sample(
                                 mine, history(), s.temperature, s.penalty, s.minP, s.topP, rng));
                         });
                     });
                 return joined(runs);
             });
         }},
        nanoEntry("ChatterboxNanoSynthesizer::sample", "sample(logits)", &ChatterboxNanoSynthesizer::sample,
                  &ChatterboxNanoSynthesizer::sampleReference),
        nanoEntry("ChatterboxNanoSynthesizer::sampleReference", "sampleReference(logits)",
                  &ChatterboxNanoSynthesizer::sampleReference, nullptr),
        {"NeuTtsSynthesizer::sampleTopK",
         {key("NeuTts/NeuTtsSynthesizer.h", "sampleTopK(logits)")},
         "logits",
         logits256,
         [](std::vector<float> logits) {
             return refusedOr([&] {
                 struct Settings {
                     int k;
                     float temperature;
                     std::optional<int64_t> excluding;
                 };
                 std::vector<std::function<Outcome()>> runs;
                 // The defaults, then a cooler draw that may not take the token the extremes land on.
                 for (const Settings s : {Settings{50, 1.0f, std::nullopt}, Settings{50, 0.7f, int64_t{128}}})
                     runs.push_back([&logits, s] {
                         return drawnLike(neuTtsExact(logits, s.k, s.temperature, s.excluding),
                                          [&](uint64_t seed) {
                                              SplitMix64 rng(seed);
                                              return NeuTtsSynthesizer::sampleTopK(logits, s.k, s.temperature,
                                                                                   s.excluding, rng);
                                          });
                     });
                 return joined(runs);
             });
         }},
        {"ChatterboxSampling::drawIndex",
         {key(pipeline + "ChatterboxSampling.h", "drawIndex(weights)")},
         "weights",
         [] {
             std::vector<float> weights = logits256();
             for (float &w : weights)
                 w = 0.5f + w / 9.0f;
             return weights;
         },
         [](std::vector<float> weights) {
             // As its callers draw: r is the sum of the weights times one uniform draw. With no positive
             // weight the rule gives index 0.
             std::vector<double> exact(weights.size(), 0.0);
             float sum = 0;
             for (std::size_t i = 0; i < weights.size(); ++i)
                 if (weights[i] > 0) {
                     exact[i] = weights[i];
                     sum += weights[i];
                 }
             if (sum > 0)
                 renormalise(exact);
             else
                 exact[0] = 1;
             return drawnLike(exact, [&](uint64_t seed) {
                 SplitMix64 rng(seed);
                 return static_cast<int64_t>(
                     ChatterboxSampling::drawIndex(weights, sum * static_cast<float>(rng.uniform53())));
             });
         }},
        {"ChatterboxSampling::requireTemperatureKeepsOrder",
         {key(pipeline + "ChatterboxSampling.h", "requireTemperatureKeepsOrder(logits)")},
         "logits",
         logits256,
         [](std::vector<float> logits) {
             return refusedOr([&] {
                 // Each sampler's factor at the default temperature, and at 1.
                 for (const float temperature : {0.8f, 1.0f}) {
                     ChatterboxSampling::requireTemperatureKeepsOrder(
                         logits, temperature, ChatterboxSampling::multilingualTemperatureScale(temperature));
                     ChatterboxSampling::requireTemperatureKeepsOrder(
                         logits, temperature, ChatterboxSampling::nanoTemperatureScale(temperature));
                 }
                 const std::size_t count = logits.size();
                 return Outcome{std::move(logits), count, ""};
             });
         }},
        {"ChatterboxSynthesizer::decodeAlignRow",
         {key(pipeline + "ChatterboxSynthesizer.h", "decodeAlignRow(values)")},
         "values",
         [] { return attentionRows(1024); },
         [](std::vector<float> head) {
             return refusedOr([&] {
                 return meanOfEqualHeads(ChatterboxSynthesizer::decodeAlignRow(threeHeads(head), 1024), head);
             });
         }},
        {"ChatterboxSynthesizer::prefillAlignRows",
         {key(pipeline + "ChatterboxSynthesizer.h", "prefillAlignRows(alignAttn)")},
         "alignAttn",
         [] { return attentionRows(2048); },
         [](std::vector<float> head) {
             return refusedOr([&] {
                 const auto rows = ChatterboxSynthesizer::prefillAlignRows(threeHeads(head), 1024);
                 std::vector<float> both = rows.at(0);
                 both.insert(both.end(), rows.at(1).begin(), rows.at(1).end());
                 return meanOfEqualHeads(std::move(both), head);
             });
         }},
        {"ChatterboxAlignmentAnalyzer::step",
         {key(pipeline + "ChatterboxAlignmentAnalyzer.h", "step(logits)")},
         "logits",
         logits256,
         [](std::vector<float> logits) { return refusedOr([&] { return analyzedLikeTheRule(logits); }); }},
        // Past 2^16 values a fill is split across threads; an odd count leaves a last single value.
        fillEntry("ChatterboxGaussian::fill", key(pipeline + "ChatterboxGaussian.h", "fill(values)"),
                  (1u << 17) + 3,
                  [](std::vector<float> &values) {
                      SplitMix64 rng(7);
                      ChatterboxGaussian::fill(values, rng);
                  }),
        fillEntry("SeededNormalStream::fill", key("Shared/SeededNormalStream.h", "fill(values)"), 1001,
                  [](std::vector<float> &values) {
                      // One value taken first, so the fill starts with the pair's waiting sine.
                      SeededNormalStream stream(7);
                      stream.next();
                      stream.fill(values.data(), values.size());
                  }),
    };
}

namespace finite_extremes_chatterbox_neu {

TEST(FiniteExtremeSynthesisChatterboxNeuRowsTest, EveryEntryRefusesItsInputByNameOrGivesAFiniteFullResult) {
    finite_extremes::expectEveryRowSound(finite_extremes::synthesisChatterboxNeuEntries());
}

} // namespace finite_extremes_chatterbox_neu
