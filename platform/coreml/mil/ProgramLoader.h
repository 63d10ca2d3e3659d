#pragma once
#include "platform/coreml/MLModelDescription.h"
#include "platform/coreml/mil/Program.h"
#include "platform/coreml/mil/ProgramPlan.h"

#include <filesystem>
#include <optional>
#include <string>

namespace platform::coreml::mil {

// Reads a compiled model folder (NAME.mlmodelc): parses its program, picks the function, plans it
// and builds the model's description from metadata.json or, without one, from the function's
// signature.
class ProgramLoader {
public:
    // `plan` points into `program`, which must stay where it is while the plan is used.
    static void load(const std::filesystem::path &folder, const std::optional<std::string> &functionName,
                     Program &program, ProgramPlan &plan, MLModelDescription &description);
};

} // namespace platform::coreml::mil
