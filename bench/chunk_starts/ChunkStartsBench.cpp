// Chunk planning of a 2-hour recording read through a disk-backed source, as the long-audio road
// reads files. The silence-aligned start search is timed against one plain pass over the same source
// (copySamples of every sample plus its sum of squares): startSearchRatio = search / pass, target <= 3.
// Beside it, the token side of the same 2 hours: merge of every seam, then the monotonic pass and the
// seam-word collapse, reported per seam.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkEnergy.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h"
#include "DuzezorEduzu/Shared/Audio/ArrayAudioSampleSource.h"
#include "DuzezorEduzu/Shared/Audio/DiskBackedAudioSampleSource.h"

namespace {

using DuzezorEduzu::ChunkProcessor;
using DuzezorEduzu::ChunkToken;

constexpr std::int64_t kSampleRate = 16000;
constexpr std::int64_t kTotalSamples = 2 * 3600 * kSampleRate;
constexpr std::int64_t kFrameSamples = 1280;

// Speech-like audio: voiced bursts of 0.5 to 5 s between pauses of 0.2 to 3 s of faint noise.
std::filesystem::path writeRecording(const std::filesystem::path &folder) {
    const auto path = folder / "recording.f32";
    std::ofstream out(path, std::ios::binary);
    std::mt19937 generator(17);
    std::uniform_real_distribution<double> burst(0.5, 5.0), pause(0.2, 3.0), faint(-0.002, 0.002),
        hiss(-0.05, 0.05);
    std::vector<float> block;
    std::int64_t written = 0;
    auto flush = [&] {
        out.write(reinterpret_cast<const char *>(block.data()),
                  static_cast<std::streamsize>(block.size() * 4));
        written += static_cast<std::int64_t>(block.size());
        block.clear();
    };
    while (written + static_cast<std::int64_t>(block.size()) < kTotalSamples) {
        const auto speech = static_cast<std::int64_t>(burst(generator) * kSampleRate);
        for (std::int64_t i = 0; i < speech; ++i) {
            const double t = static_cast<double>(i) / kSampleRate;
            block.push_back(static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 160.0 * t) *
                                                   (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 4.0 * t)) +
                                               hiss(generator)));
        }
        const auto quiet = static_cast<std::int64_t>(pause(generator) * kSampleRate);
        for (std::int64_t i = 0; i < quiet; ++i)
            block.push_back(static_cast<float>(faint(generator)));
        if (block.size() > (1u << 22))
            flush();
    }
    block.resize(static_cast<std::size_t>(kTotalSamples - written));
    flush();
    return path;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every sample read once through the source, in blocks of one scored window, and squared.
double referencePassSeconds(const DuzezorEduzu::AudioSampleSource &source) {
    std::vector<float> buffer(2 * kFrameSamples);
    double sum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t offset = 0; offset < kTotalSamples; offset += 2 * kFrameSamples) {
        const std::int64_t count = std::min<std::int64_t>(2 * kFrameSamples, kTotalSamples - offset);
        source.copySamples(buffer.data(), offset, count);
        sum += DuzezorEduzu::ChunkEnergy::sumOfSquares(buffer.data(), static_cast<std::size_t>(count));
    }
    benchmark::DoNotOptimize(sum);
    return secondsSince(start);
}

struct ScratchFolder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("bench_chunk_starts_" + std::to_string(::getpid()));
    ScratchFolder() { std::filesystem::create_directories(path); }
    ~ScratchFolder() { std::filesystem::remove_all(path); }
};

void BM_SilenceAlignedStartsTwoHours(benchmark::State &state) {
    ScratchFolder folder;
    const auto source = std::make_shared<DuzezorEduzu::DiskBackedAudioSampleSource>(
        DuzezorEduzu::DiskBackedAudioSampleSource::map(writeRecording(folder.path)));
    const ChunkProcessor processor{
        source, source->sampleCount(), DuzezorEduzu::AppLogger("ChunkProcessor"), 2.0, 1280, 0};
    const auto layout = processor.chunkLayout(false, DuzezorEduzu::AsrModelVersion::v3);
    referencePassSeconds(*source); // pages in the mapping

    double searchSeconds = 0, passSeconds = 0;
    std::size_t starts = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto decisions =
            processor.silenceAlignedChunkStarts(layout.chunkSamples, layout.strideSamples, false);
        const double elapsed = secondsSince(start);
        state.SetIterationTime(elapsed);
        starts = decisions.size();
        // The fastest of each: the machine is shared, and load only ever adds time.
        searchSeconds = searchSeconds == 0 ? elapsed : std::min(searchSeconds, elapsed);
        const double pass = referencePassSeconds(*source);
        passSeconds = passSeconds == 0 ? pass : std::min(passSeconds, pass);
    }
    state.counters["starts"] = static_cast<double>(starts);
    state.counters["startSearchMs"] = searchSeconds * 1e3;
    state.counters["referencePassMs"] = passSeconds * 1e3;
    state.counters["startSearchRatio"] = searchSeconds / passSeconds;
}
BENCHMARK(BM_SilenceAlignedStartsTwoHours)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A vocabulary of word starts, word continuations, punctuation and a few case variants.
DuzezorEduzu::Vocabulary benchVocabulary() {
    DuzezorEduzu::Vocabulary vocabulary;
    for (int id = 0; id < 1024; ++id) {
        if (id % 97 == 0)
            vocabulary[id] = id % 2 ? "." : ",";
        else if (id % 4 == 0)
            vocabulary[id] = "ing" + std::to_string(id);
        else
            vocabulary[id] = "\xE2\x96\x81w" + std::to_string(id);
    }
    for (int id = 1; id < 1024; id += 16)
        vocabulary[1024 + id] = "\xE2\x96\x81W" + std::to_string(id);
    return vocabulary;
}

// About 3.5 tokens a second over the 2 hours, cut into the chunks of the regular grid; each chunk
// hears its edges a little differently (a lost token, a case variant, a frame of jitter).
std::vector<std::vector<ChunkToken>> benchChunkLists(const ChunkProcessor &processor) {
    std::mt19937 generator(29);
    std::uniform_int_distribution<int> id(1, 1023), gap(1, 6), coin(0, 9);
    std::vector<ChunkToken> truth;
    for (std::int64_t frame = 0; frame < kTotalSamples / kFrameSamples; frame += gap(generator))
        truth.push_back({id(generator), frame, 0.9f, 1});

    const auto layout = processor.chunkLayout(false, DuzezorEduzu::AsrModelVersion::v3);
    std::vector<std::vector<ChunkToken>> chunks;
    for (const auto &decision : processor.regularChunkStarts(layout.strideSamples)) {
        const std::int64_t first = decision.start / kFrameSamples;
        const std::int64_t last = (decision.start + layout.chunkSamples) / kFrameSamples;
        std::vector<ChunkToken> tokens;
        for (auto it = std::lower_bound(truth.begin(), truth.end(), first,
                                        [](const ChunkToken &t, std::int64_t f) { return t.timestamp < f; });
             it != truth.end() && it->timestamp < last; ++it) {
            ChunkToken token = *it;
            const bool atEdge = token.timestamp < first + 12 || token.timestamp > last - 12;
            if (atEdge && coin(generator) == 0)
                continue;
            if (atEdge && coin(generator) == 0 && token.token % 16 == 1)
                token.token += 1024;
            if (atEdge && coin(generator) == 0)
                token.timestamp += 1;
            tokens.push_back(token);
        }
        chunks.push_back(std::move(tokens));
    }
    return chunks;
}

void BM_SeamsOfTwoHours(benchmark::State &state) {
    const ChunkProcessor processor{
        std::make_shared<DuzezorEduzu::ArrayAudioSampleSource>(std::vector<float>{}),
        kTotalSamples,
        DuzezorEduzu::AppLogger("ChunkProcessor"),
        2.0,
        1280,
        0};
    const auto vocabulary = benchVocabulary();
    const auto chunks = benchChunkLists(processor);
    const auto spliceSafe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    const auto canonical = ChunkProcessor::caseVariantCanonicalIds(vocabulary);
    const std::size_t seams = chunks.size() - 1;

    double bestSeconds = 0;
    std::size_t tokens = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<ChunkToken> merged = chunks.front();
        for (std::size_t i = 1; i < chunks.size(); ++i)
            merged = processor.mergeChunks(std::move(merged), chunks[i], spliceSafe, canonical);
        merged = processor.collapseSeamWordDuplicates(
            ChunkProcessor::enforceMonotonicTimestamps(std::move(merged)), vocabulary);
        const double elapsed = secondsSince(start);
        state.SetIterationTime(elapsed);
        bestSeconds = bestSeconds == 0 ? elapsed : std::min(bestSeconds, elapsed);
        tokens = merged.size();
    }
    state.counters["seams"] = static_cast<double>(seams);
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["microsecondsPerSeam"] = bestSeconds * 1e6 / static_cast<double>(seams);
}
BENCHMARK(BM_SeamsOfTwoHours)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
