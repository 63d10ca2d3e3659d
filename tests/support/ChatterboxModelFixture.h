#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Compiled stand-ins for the Chatterbox T3, flow and vocoder models at the real feature shapes, with
// logits scripted by position so a test chooses every sampled token.
namespace test_support::chatterbox {

// The T3 pair of one road. Positions index the scripts: the prefill answers for position
// input_len - 1, a decode step for cur_len. The logits of each row put `peak` on script A's token and
// `second` on script B's; the unconditioned row (multilingual only) has `peak` on A alone.
struct T3Shape {
    int guidanceRows = 2;                                 // 2 multilingual, 1 Nano
    int width = 1024;                                     // embedding width
    int prefillLength = 256;                              // prefill positions
    int vocab = 8194;                                     // logits per row
    std::vector<int64_t> cacheShape{30, 2, 16, 1024, 64}; // prefill kv_k / kv_v
    int layers = 30;                                      // decode states per kind
    std::vector<int64_t> stateShape{2, 16, 1024, 64};
    bool alignAttn = true; // multilingual models answer attention too
    int context = 1024;    // script length
    double peak = 100;
    double second = 90;
    // An extra [width x outputs] product per decode step, for realistic per-step cost (0: none).
    int productOutputs = 0;

    static T3Shape multilingual();
    static T3Shape nano();
};

// Script A and B, one token per position; shorter scripts continue with `fill`.
struct T3Script {
    std::vector<int> a;
    std::vector<int> b; // empty: the same as A
    int fill = 100;     // alternates fill, fill + 1 so no two neighbours repeat
};

std::filesystem::path writePrefill(const std::filesystem::path &folder, const std::string &name,
                                   const T3Shape &shape, const T3Script &script);
std::filesystem::path writeDecode(const std::filesystem::path &folder, const std::string &name,
                                  const T3Shape &shape, const T3Script &script);

// Flow of T tokens into [1, 80, 2T]: every frame j of every row holds tokens[j / 2] as a float, so the
// mel shows which token made each frame.
std::filesystem::path writeFlow(const std::filesystem::path &folder, const std::string &name,
                                int tokenBucket);
// Vocoder of F frames: sample k is row 0 of its mel at frame k / 480; `audioLength` samples
// (F * 480 unless shorter).
std::filesystem::path writeVocoder(const std::filesystem::path &folder, const std::string &name,
                                   int frameBucket, int64_t audioLength = -1);

} // namespace test_support::chatterbox
