#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace test_support {

// A generated DararORU "delay" model: inputs "mic" and "ref" [1, N], state "in_buf" -> "out_buf"
// [1, 256]; "enhanced" is the first N values of concat(in_buf, mic) and out_buf the last 256. After
// the 256-sample latency is removed, a stream returns its input sample for sample. The switches
// take pieces away (or add them) to show each refusal.
struct DararOruTestModel {
    int64_t samples = 256;
    bool hasRef = true;
    bool hasBuffer = true;
    // A second state "calls" [1, 1] that counts calls and is added to "enhanced", so state that is
    // not reset shows in the output.
    bool countsCalls = false;
    // A state "level" [1, 1] that keeps a running mean of the microphone blocks (half the old level plus
    // half the block's mean), subtracted from "enhanced": a recurrent state as a real model has, so one
    // bad sample would stay in every later output of the clip. Not combined with countsCalls.
    bool tracksLevel = false;
    // An extra state input "in_b" without "out_b".
    bool unmatchedState = false;
    bool hasEnhanced = true;
    // Delays mic - ref instead of mic, so the reference shows in the output.
    bool subtractsReference = false;
    // "out_buf" is declared but the program returns it under another name.
    bool loseBufferAtRun = false;
};

// Writes parent/NAME.mlmodelc.
std::filesystem::path writeDararOruTestModel(const std::filesystem::path &parent, const std::string &name,
                                             const DararOruTestModel &shape = {});

// A model of realistic cost for benchmarks: three dense layers (256 -> 1024 -> 1024 -> 256) over every
// frame of the block, the delay state and a context state of 4096 values.
std::filesystem::path writeDararOruBenchModel(const std::filesystem::path &parent, const std::string &name,
                                              int64_t samples);

} // namespace test_support
