#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace test_support {

// Small NeuTTS-2E model folders with the real feature names and shapes.
//   tokenizer: byte characters as their byte values, the specials from 300, "<|speech_0|>" at 1000 and
//              the 65,536 speech tokens after it (66,536 ids in all, the logits' width).
//   prefill:   "logits_last" [1, V] favours script[input_len - 1]; "kv_k" / "kv_v" [28, 4, 2048, 128]
//              hold layer i's number i (keys) and 100 + i (values) in every element.
//   decode:    56 fp16 states [4, 2048, 128]; "logits" [1, V] favours script[cur_len] shifted by what the
//              states hold beyond the expected values of "kv_k_3" and "kv_v_27", so a hand-over that
//              misplaces a block moves every token.
//   codec:     "codes" [1, n] -> "audio" [1, n x 480], each code's value repeated.
// Every logit is 0 except 10 on the favoured token and 5 on `fallbackToken`.
namespace neutts_fixture {

inline constexpr int64_t promptStart = 300, promptEnd = 301, generationStart = 302, generationEnd = 303;
inline constexpr int64_t speechZero = 1000;
inline constexpr int vocabularySize = 1000 + 65536;

inline int64_t speech(int64_t code) {
    return speechZero + code;
}

struct Options {
    // 2048 entries; by default position p favours the speech token of code p.
    std::vector<int32_t> script;
    int32_t fallbackToken = static_cast<int32_t>(speechZero + 7);
    int prefillLayers = 28;            // fewer: a short "kv_k"
    int logitsWidth = vocabularySize;  // of both logits outputs
    int context = 2048;                // of the caches and the decode states, which the models declare
    bool prefillWithoutValues = false; // leaves "kv_v" out
    int decodeHeavyLayers = 0;         // dense 1024-wide layers per step that leave the logits alone
    // Empty, or 2048 entries: entry p is added to every logit of the position p the script indexes
    // (NaN or -inf makes a position's logits unusable).
    std::vector<float> poison;
};

std::vector<int32_t> defaultScript();

// "tokenizer.json" text: ids as described above; emotion tokens ‹<|ANGRY|>› … from 304 in list order.
std::string tokenizerJson();
std::filesystem::path writePrefill(const std::filesystem::path &repoDir, const Options &options = {});
std::filesystem::path writeDecode(const std::filesystem::path &repoDir, const Options &options = {});
std::filesystem::path writeCodec(const std::filesystem::path &repoDir);
// The three models, "tokenizer.json" and "samples/<name>.json" for each reference given.
void writeRepo(const std::filesystem::path &repoDir, const std::map<std::string, std::string> &references,
               const Options &options = {});
// A reference file's text.
std::string referenceJson(const std::vector<int64_t> &codes, const std::string &text);

} // namespace neutts_fixture
} // namespace test_support
