#pragma once
#include "platform/coreml/MLModelDescription.h"

#include <filesystem>

namespace platform::coreml::mil {

// The metadata key that holds the model's format version, spelled as compiled models write it.
inline constexpr const char *kFormatVersionKey = "specificationVersion";

// Reads metadata.json (a JSON array with one object per model) into a description. Throws
// MLModelError naming the file when it is not valid JSON or lacks the expected structure.
MLModelDescription readModelMetadata(const std::filesystem::path &file);

} // namespace platform::coreml::mil
