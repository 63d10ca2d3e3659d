// Chatterbox per-step and load-time work, each timed against a reference in the same iterations:
// both samplers against a plain softmax and draw over the same logits (multilingual at most 2 times,
// Nano at most 4 times, since it sorts); floatBuffer of a padded fp16 [2, 16, 1024, 64] cache against a
// memcpy of its bytes (at most 3 times); loading a 100 MB F16 table against a plain read of the file
// (at most 1.5 times).
#include <benchmark/benchmark.h>

#include "DuzezorEduzu/TTS/Chatterbox/Assets/ChatterboxTables.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxConstants.h"
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoConstants.h"
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.h"
#include "platform/coreml/Float16.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/SafetensorsWriter.h"
#include "tests/support/TempFolder.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::vector<float> chatterboxBenchLogits(std::size_t count, uint32_t seed) {
    std::vector<float> logits(count);
    uint32_t state = seed;
    for (float &logit : logits) {
        state = state * 1664525u + 1013904223u;
        logit = static_cast<float>(state >> 8) / 16777216.0f * 16.0f - 8.0f;
    }
    return logits;
}

// The straightforward sampler: softmax and one walk.
int chatterboxBenchReferenceDraw(std::vector<float> &work, const std::vector<float> &logits, float r) {
    work = logits;
    float m = -INFINITY;
    for (const float v : work)
        m = std::max(m, v);
    float sum = 0;
    for (float &v : work) {
        v = std::exp(v - m);
        sum += v;
    }
    r *= sum;
    for (std::size_t i = 0; i < work.size(); ++i) {
        r -= work[i];
        if (r <= 0)
            return static_cast<int>(i);
    }
    return static_cast<int>(work.size()) - 1;
}

std::vector<int> chatterboxBenchHistory() {
    std::vector<int> history;
    for (int i = 0; i < 200; ++i)
        history.push_back((i * 37) % 6561);
    return history;
}

void BM_ChatterboxMultilingualSample(benchmark::State &state) {
    namespace C = DuzezorEduzu::ChatterboxConstants;
    const auto logits = chatterboxBenchLogits(C::outputVocabSize, 5);
    const auto history = chatterboxBenchHistory();
    std::vector<float> work, reference;
    DuzezorEduzu::SplitMix64 rng(1);
    test_support::timedAgainstReference(
        state, 2.0,
        [&] {
            work = logits;
            return DuzezorEduzu::ChatterboxSynthesizer::sample(work, history, C::temperature,
                                                               C::repetitionPenalty, C::minP, C::topP, rng);
        },
        [&] { return chatterboxBenchReferenceDraw(reference, logits, 0.5f); });
}
BENCHMARK(BM_ChatterboxMultilingualSample);

void BM_ChatterboxNanoSample(benchmark::State &state) {
    namespace N = DuzezorEduzu::ChatterboxNanoConstants;
    const auto logits = chatterboxBenchLogits(N::outputVocabSize, 9);
    const auto history = chatterboxBenchHistory();
    std::vector<float> work, reference;
    DuzezorEduzu::SplitMix64 rng(1);
    test_support::timedAgainstReference(
        state, 4.0,
        [&] {
            work = logits;
            return DuzezorEduzu::ChatterboxNanoSynthesizer::sample(work, history, N::temperature, N::topK,
                                                                   N::topP, N::repetitionPenalty, rng);
        },
        [&] { return chatterboxBenchReferenceDraw(reference, logits, 0.5f); });
}
BENCHMARK(BM_ChatterboxNanoSample);

void BM_ChatterboxFloatBufferPaddedHalf(benchmark::State &state) {
    using platform::coreml::MLMultiArray;
    const std::vector<int64_t> shape{2, 16, 1024, 64};
    const int64_t rowStride = 80; // the innermost dimension padded to 80 elements
    const std::vector<int64_t> strides{16 * 1024 * rowStride, 1024 * rowStride, rowStride, 1};
    std::vector<uint16_t> memory(static_cast<std::size_t>(2 * strides[0]));
    for (std::size_t i = 0; i < memory.size(); ++i)
        memory[i] = platform::coreml::floatToHalf(static_cast<float>(i % 1000) * 0.001f);
    MLMultiArray array(memory.data(), shape, platform::coreml::MLMultiArrayDataType::Float16, strides);
    std::vector<uint16_t> copy(memory.size());
    test_support::timedAgainstReference(
        state, 3.0, [&] { return DuzezorEduzu::ChatterboxMLSupport::floatBuffer(array).size(); },
        [&] {
            std::memcpy(copy.data(), memory.data(), memory.size() * sizeof(uint16_t));
            benchmark::ClobberMemory();
            return copy.size();
        });
}
BENCHMARK(BM_ChatterboxFloatBufferPaddedHalf)->Unit(benchmark::kMillisecond);

void BM_ChatterboxTableLoad100MB(benchmark::State &state) {
    test_support::TempFolder folder("chatterbox-bench");
    const auto path = folder.path() / "tables.safetensors";
    {
        const std::size_t rows = 50000, cols = 1024; // 50 M halves, about 100 MB
        std::vector<uint16_t> halves(rows * cols);
        for (std::size_t i = 0; i < halves.size(); ++i)
            halves[i] = platform::coreml::floatToHalf(static_cast<float>(i % 2048) / 1024.0f - 1.0f);
        test_support::SafetensorsWriter writer;
        writer.tensor("text_emb", "F16", {static_cast<int64_t>(rows), static_cast<int64_t>(cols)},
                      test_support::SafetensorsWriter::bytesOf(halves));
        writer.tensor("speech_emb", "F16", {1, static_cast<int64_t>(cols)}, std::vector<uint8_t>(cols * 2));
        writer.write(path);
    }
    test_support::timedAgainstReference(
        state, 1.5, [&] { return DuzezorEduzu::ChatterboxTables::Nano::load(path).textEmb.values.size(); },
        [&] {
            std::FILE *file = std::fopen(path.c_str(), "rb");
            std::fseek(file, 0, SEEK_END);
            std::vector<uint8_t> bytes(static_cast<std::size_t>(std::ftell(file)));
            std::fseek(file, 0, SEEK_SET);
            const std::size_t read = std::fread(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
            return read;
        });
}
BENCHMARK(BM_ChatterboxTableLoad100MB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
