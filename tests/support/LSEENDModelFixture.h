#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// A generated LS-EEND model: hop 160, window 400, subsampling 10, chunks of 10 frames of 0.1 s with
// 7 frames of mel context (105 mel frames), conv delay 2, 256 units in 4 heads, and small values for
// the rest (16 mel bands, 4 speakers, 2 decoder slots, one layer each, kernel 3).
// Every "*_new" output is its input plus one, so the state counts the chunks run. "probs" of slot s
// follows the normalised energy of mel band 4s + 1 over the frame's ten mel frames: a tone at
// lseendTestToneHz(s) after silence lands in slot s.
struct LSEENDTestModelShape {
    bool withConfig = true;
    // Replaces the snake-case "config" text.
    std::optional<std::string> configText;
};

inline constexpr int lseendTestNMels = 16;
inline constexpr int lseendTestMaxSpeakers = 4;
inline constexpr int lseendTestMaxNspks = 2;
inline constexpr int lseendTestChunkSize = 10;
inline constexpr int lseendTestConvDelay = 2;
inline constexpr int lseendTestMelFrames = 105;

// The "config" description in snake case.
std::string lseendTestConfigJSON();
// Writes parent/NAME.mlmodelc and returns its path.
std::filesystem::path lseendTestModel(const std::filesystem::path &parent,
                                      const LSEENDTestModelShape &shape = {},
                                      const std::string &name = "ls_eend_ami_100ms");
// The centre frequency of the mel band that speaker slot `slot` follows.
float lseendTestToneHz(int slot);
// `seconds` of a 16 kHz sine at `hz` (0 gives silence).
std::vector<float> lseendTestTone(float hz, double seconds, float amplitude = 0.5f);

} // namespace test_support
