#pragma once
// The finite-extremes tables: every public entry that takes samples or features is given one sample of
// 1e19, one of FLT_MAX, +FLT_MAX followed by -FLT_MAX, a run of denormals, and a whole buffer at +1e30 and
// at -1e30. Each either refuses, naming its input, or gives a finite result of full length. The rows come
// one per entry; the parameters each row covers are checked against every sample parameter the public
// headers declare, so an entry added later without a row fails the coverage test.
#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace finite_extremes {

// What an entry did with its input: the samples or values it gave, or the text of its refusal.
struct Outcome {
    std::optional<std::vector<float>> values;
    std::size_t expectedCount = 0; // a full result holds this many values
    std::string refusal;
};

struct Entry {
    std::string name;
    // The public parameters the row reaches, "header: function(parameter)" as the header walk finds them.
    std::vector<std::string> covers;
    // Words a refusal must hold: the input it names.
    std::string input;
    std::function<std::vector<float>()> clean;
    std::function<Outcome(std::vector<float>)> run;
};

struct Extreme {
    const char *name;
    std::function<void(std::vector<float> &)> apply;
};

inline const std::vector<Extreme> &extremes() {
    static const float most = std::numeric_limits<float>::max();
    static const std::vector<Extreme> all = {
        {"one sample of 1e19", [](std::vector<float> &s) { s.at(s.size() / 2) = 1e19f; }},
        {"one sample of FLT_MAX", [](std::vector<float> &s) { s.at(s.size() / 2) = most; }},
        {"+FLT_MAX then -FLT_MAX",
         [](std::vector<float> &s) {
             s.at(s.size() / 2) = most;
             s.at(s.size() / 2 + 1) = -most;
         }},
        {"a run of denormals",
         [](std::vector<float> &s) {
             for (std::size_t i = s.size() / 4; i < s.size() / 2; ++i)
                 s[i] = std::numeric_limits<float>::denorm_min() * static_cast<float>(1 + i % 7);
         }},
        {"a whole buffer at +1e30", [](std::vector<float> &s) { std::fill(s.begin(), s.end(), 1e30f); }},
        {"a whole buffer at -1e30", [](std::vector<float> &s) { std::fill(s.begin(), s.end(), -1e30f); }},
    };
    return all;
}

// A call's outcome, or its exception as a refusal with the exception's text.
inline Outcome refusedOr(const std::function<Outcome()> &call) {
    try {
        return call();
    } catch (const std::exception &error) {
        return {std::nullopt, 0, error.what()};
    }
}

// Every entry with every extreme: one failure per row that neither refuses by name nor gives a finite,
// full result.
inline void expectEveryRowSound(const std::vector<Entry> &entries) {
    for (const Entry &entry : entries) {
        for (const Extreme &extreme : extremes()) {
            std::vector<float> input = entry.clean();
            extreme.apply(input);
            const Outcome outcome = entry.run(input);
            const std::string row = entry.name + ", " + extreme.name;
            if (!outcome.values) {
                EXPECT_NE(outcome.refusal.find(entry.input), std::string::npos)
                    << row << ": the refusal names another stage: " << outcome.refusal;
                continue;
            }
            EXPECT_GT(outcome.expectedCount, 0u) << row;
            EXPECT_EQ(outcome.values->size(), outcome.expectedCount) << row;
            EXPECT_TRUE(DuzezorEduzu::allSamplesFinite(*outcome.values))
                << row << ": a finite input gave a value that is not";
        }
    }
}

// The rows of the synthesis side and of the recognition side, each defined with its table.
// What the intake says when it refuses a sample beyond its limit.
inline constexpr const char *farSample = "Audio sample";
// A parameter's key as the walk of the public headers writes it; `header` is the path under DuzezorEduzu/.
inline std::string parameterKey(const std::string &header, const std::string &parameter) {
    return "DuzezorEduzu/" + header + ": " + parameter;
}

std::vector<Entry> synthesisEntries();
std::vector<Entry> recognitionEntries();
// The rows of windows, boosters, mel front ends and the helpers that square or sum what they are given.
std::vector<Entry> helperEntries();
// The rows of the diarizers' own steps: model runs on features, cache scoring, state updates, stitching.
std::vector<Entry> diarizerStepEntries();
// The rows of entries that keep, blend or copy what they are given: speaker records, prediction
// timelines, the decision head's outputs, top-K filtering and the audio stores.
std::vector<Entry> storedValueEntries();
// The rows of the recognisers' own steps: logit rules, integrate-and-fire, confidences, the unified front end.
std::vector<Entry> asrStepEntries();
// The rows of the streaming recognisers' intake, chunk helpers, mel front end and frame copies.
std::vector<Entry> streamingEntries();
// The rows of the Chatterbox and NeuTTS generation steps: samplers, attention rows, the temperature check
// and the seeded noise fills.
std::vector<Entry> synthesisChatterboxNeuEntries();
// The rows of the Kokoro engine: array helpers, both synthesis chains, voice packs, the native source.
std::vector<Entry> synthesisKokoroEntries();
// The rows of the synthesis steps of PocketTTS, Supertonic-3, Paradee and Inflect: voice cloning, the
// stateful engine, the key-value cache, the Mimi decoder, the latent sampler and the duration helpers.
std::vector<Entry> synthesisPocketSuperEntries();
// The rows of LuxTTS's and StyleTTS2's own steps: mel front ends, the flow solver, continuation and glue.
std::vector<Entry> synthesisLuxStyleEntries();

} // namespace finite_extremes
