#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// Small LuxTTS models with the real feature names and shapes.
//   TextEncoder: "token_embeds" [1, 256, 100] = tokens + padding_mask, repeated over the 100 values
//   FmDecoder:   "v" [1, 1024, 100] = x * 0 + velocity (a constant flow, so four Euler steps add it once)
//   VocoderB:    "audio" [1, B * 512] = vocoderScale * channel mean of each "mel" frame, 512 times
struct LuxTtsFixtureOptions {
    float velocity = 0.0f;
    float vocoderScale = 0.01f;
    // Each token of tokens.txt is one line "token<TAB>id"; ids follow the order given.
    std::vector<std::string> tokens = {"_", " ", ",", ".", "a", "b", "c", "d", "\u0259", "\u02c8"};
};

std::filesystem::path writeLuxTtsTextEncoder(const std::filesystem::path &parent, int width = 100);
std::filesystem::path writeLuxTtsFmDecoder(const std::filesystem::path &parent, float velocity);
std::filesystem::path writeLuxTtsVocoder(const std::filesystem::path &parent, int bucket, float scale);
// The six files of the variant in `modelFolder` ("…/luxtts").
void writeLuxTtsRepo(const std::filesystem::path &modelFolder, const std::string &variant,
                     const LuxTtsFixtureOptions &options = {});
void writeLuxTtsTokens(const std::filesystem::path &file, const std::vector<std::string> &tokens);

} // namespace test_support
