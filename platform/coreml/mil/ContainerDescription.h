#pragma once
#include "platform/coreml/MLModelDescription.h"

#include <filesystem>
#include <string>

namespace platform::coreml::mil {

// Takes which inputs are optional, and their default values, from the model description stored in
// a compiled folder's coremldata.bin (metadata.json does not carry defaults). `functionName` picks a
// function's own inputs when the model has several. Does nothing when the file is absent or holds
// no readable description.
void applyContainerInputDefaults(const std::filesystem::path &containerFile, const std::string &functionName,
                                 MLModelDescription &description);

} // namespace platform::coreml::mil
