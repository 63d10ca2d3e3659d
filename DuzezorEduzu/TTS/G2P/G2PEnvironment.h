#pragma once
#include <filesystem>
#include <string>

// What the two neural grapheme-to-phoneme models share besides their networks: where their files
// live, the logging label of speech synthesis, and the continuous-integration switch.
namespace DuzezorEduzu::G2PEnvironment {

// The library's logging label for speech synthesis: the default label + ".tts".
std::string synthesisLogSubsystem();

// TtsCacheDirectory::ensure() / "Models" / "kokoro"; the cache root's error passes through.
std::filesystem::path kokoroModelFolder();

// True when the variable "CI" is present, whatever its value (also empty). Read on every call.
bool runsInContinuousIntegration();

} // namespace DuzezorEduzu::G2PEnvironment
