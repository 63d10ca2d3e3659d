// 100,000 speaker assignments against databases of 10, 100 and 1,000 speakers (256-value embeddings,
// full 50-entry histories), a mix of joins that refine the speaker, joins that only add duration and
// creations; against the bare cosine distances from each query to every stored embedding, a plain
// loop of dot products and sums of squares over the same data, measured in the same run.
#include <benchmark/benchmark.h>

#include "DuzezorEduzu/Diarizer/Clustering/SpeakerManager.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/dsp/VectorOps.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using DuzezorEduzu::RawEmbedding;
using DuzezorEduzu::SpeakerManager;
using DuzezorEduzu::UUID;

constexpr std::size_t speakerBenchDimension = 256;
constexpr std::size_t speakerBenchQueries = 100000;

std::vector<float> speakerBenchUnit(std::mt19937 &generator) {
    std::normal_distribution<float> normal(0, 1);
    std::vector<float> values(speakerBenchDimension);
    float squares = 0;
    for (float &v : values) {
        v = normal(generator);
        squares += v * v;
    }
    const float scale = 1 / std::sqrt(squares);
    for (float &v : values)
        v *= scale;
    return values;
}

// `base` moved by noise of the given size, unit length.
std::vector<float> speakerBenchNear(const std::vector<float> &base, float noise, std::mt19937 &generator) {
    const auto direction = speakerBenchUnit(generator);
    std::vector<float> values(base.size());
    float squares = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = base[i] + noise * direction[i];
        squares += values[i] * values[i];
    }
    for (float &v : values)
        v /= std::sqrt(squares);
    return values;
}

struct SpeakerBenchQuery {
    std::vector<float> embedding;
    float duration;
};

double speakerBenchSeconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Bare cosine distances of every query to every embedding: dot products and sums of squares.
double speakerBenchReferenceSeconds(const std::vector<SpeakerBenchQuery> &queries,
                                    const std::vector<const std::vector<float> *> &stored) {
    const auto start = std::chrono::steady_clock::now();
    float sink = 0;
    for (const auto &query : queries) {
        float best = std::numeric_limits<float>::infinity();
        for (const auto *embedding : stored) {
            const float dot =
                platform::dsp::dotProduct(query.embedding.data(), embedding->data(), embedding->size());
            const float a = platform::dsp::sumOfSquares(query.embedding.data(), query.embedding.size());
            const float b = platform::dsp::sumOfSquares(embedding->data(), embedding->size());
            const float distance = 1 - dot / (std::sqrt(a) * std::sqrt(b));
            best = distance < best ? distance : best;
        }
        sink += best;
    }
    benchmark::DoNotOptimize(sink);
    return speakerBenchSeconds(start);
}

void BM_AssignSpeaker(benchmark::State &state) {
    // 100,000 log lines per run would only measure the system log.
    DuzezorEduzu::AppLogger::setMinimumLevel(DuzezorEduzu::AppLogger::Level::warning);
    const auto speakers = static_cast<std::size_t>(state.range(0));
    std::mt19937 generator(46);
    SpeakerManager manager(0.65f, 0.3f, 1.0f, 2.0f);
    std::vector<std::vector<float>> centres;
    const auto when = std::chrono::system_clock::now();
    for (std::size_t s = 0; s < speakers; ++s) {
        centres.push_back(speakerBenchUnit(generator));
        std::vector<RawEmbedding> history;
        for (std::size_t h = 0; h < 50; ++h)
            history.emplace_back(UUID::random(), speakerBenchNear(centres.back(), 0.2f, generator),
                                 when + std::chrono::milliseconds(h));
        manager.upsertSpeaker(std::to_string(s + 1), std::nullopt, centres.back(), 10.0f, history, 50, when,
                              when, false);
    }
    // Per ten queries: six refining joins (distance about 0.02), three duration-only joins (about 0.4)
    // and one creation (a new random direction, distance about 1).
    std::vector<SpeakerBenchQuery> queries;
    queries.reserve(speakerBenchQueries);
    for (std::size_t q = 0; q < speakerBenchQueries; ++q) {
        const auto &centre = centres[(q * 7919) % speakers];
        const std::size_t kind = q % 10;
        if (kind < 6)
            queries.push_back({speakerBenchNear(centre, 0.2f, generator), 1.5f});
        else if (kind < 9)
            queries.push_back({speakerBenchNear(centre, 1.3f, generator), 1.5f});
        else
            queries.push_back({speakerBenchUnit(generator), 1.5f});
    }

    double assigning = 0, reference = 0, packedReference = 0;
    std::size_t created = 0;
    for (auto _ : state) {
        for (const auto &query : queries) {
            const auto start = std::chrono::steady_clock::now();
            const auto speaker = manager.assignSpeaker(query.embedding, query.duration);
            assigning += speakerBenchSeconds(start);
            // Creations are removed again (outside the timing), so the database keeps its size.
            if (speaker && speaker->updateCount == 1 && speaker->rawEmbeddings.size() == 1) {
                ++created;
                manager.removeSpeaker(speaker->id(), false);
            }
        }
        // The references: the same queries against the stored embeddings, distances only; once where
        // the embeddings lie inside their records (each next to its own history, as in the database)
        // and once packed one after another.
        const auto records = manager.getSpeakerList();
        std::vector<const std::vector<float> *> inRecords;
        for (const auto &speaker : records)
            inRecords.push_back(&speaker.currentEmbedding);
        std::vector<std::vector<float>> packedCopies;
        for (const auto &speaker : records)
            packedCopies.push_back(speaker.currentEmbedding);
        std::vector<const std::vector<float> *> packed;
        for (const auto &embedding : packedCopies)
            packed.push_back(&embedding);
        reference += speakerBenchReferenceSeconds(queries, inRecords);
        packedReference += speakerBenchReferenceSeconds(queries, packed);
        state.SetIterationTime(assigning);
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["microsecondsPerAssignment"] = assigning / iterations / speakerBenchQueries * 1e6;
    state.counters["microsecondsPerReference"] = reference / iterations / speakerBenchQueries * 1e6;
    state.counters["timesReference"] = assigning / reference;
    state.counters["timesPackedReference"] = assigning / packedReference;
    state.counters["createdPerRun"] = static_cast<double>(created) / iterations;
}
BENCHMARK(BM_AssignSpeaker)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Removing every speaker of a database of 1,000 / 10,000 / 30,000 through a predicate, against copying
// the same records once (the snapshot the removal decides over): the ratio stays flat when the removal
// is linear in the database's size.
void BM_RemoveSpeakers(benchmark::State &state) {
    DuzezorEduzu::AppLogger::setMinimumLevel(DuzezorEduzu::AppLogger::Level::warning);
    const auto speakers = static_cast<std::size_t>(state.range(0));
    std::mt19937 generator(47);
    std::vector<std::vector<float>> embeddings;
    for (std::size_t s = 0; s < speakers; ++s)
        embeddings.push_back(speakerBenchUnit(generator));
    const auto when = std::chrono::system_clock::now();
    double removing = 0, reference = 0;
    for (auto _ : state) {
        SpeakerManager manager(0.65f, 0.3f, 1.0f, 2.0f);
        for (std::size_t s = 0; s < speakers; ++s)
            manager.upsertSpeaker(std::to_string(s + 1), std::nullopt, embeddings[s], 10.0f, {}, 1, when,
                                  when, false);
        auto start = std::chrono::steady_clock::now();
        const auto copy = manager.getSpeakerList();
        reference += speakerBenchSeconds(start);
        benchmark::DoNotOptimize(copy.data());
        start = std::chrono::steady_clock::now();
        manager.removeSpeakers([](const DuzezorEduzu::Speaker &) { return true; });
        removing += speakerBenchSeconds(start);
        if (manager.speakerCount() != 0)
            state.SkipWithError("speakers left after removal");
        state.SetIterationTime(removing);
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["millisecondsPerRemoval"] = removing / iterations * 1e3;
    state.counters["timesReference"] = removing / reference;
}
BENCHMARK(BM_RemoveSpeakers)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
