#pragma once
#include "platform/coreml/mil/LiteralDecoder.h"
#include "platform/coreml/mil/ProgramPlan.h"

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::coreml::mil {

class RawWeights;

// Plans one function: binds every value to a slot, decodes and folds constants, plans the nested
// blocks of control flow into the same slot space, fuses elementwise chains and decides after
// which step each intermediate is released.
class ProgramPlanner {
public:
    ProgramPlanner(const Function &function, std::string fileLabel, const std::filesystem::path &folder);

    // Runs once; the weight files are closed when it returns.
    ProgramPlan plan();

private:
    void planBlock(const Block &block, std::unordered_map<std::string, int> &slots,
                   std::vector<PlannedStep> &steps);
    int planConstant(const Operation &op, const std::unordered_map<std::string, int> &slots);
    void planControl(PlannedStep &step, const std::unordered_map<std::string, int> &slots);
    void foldStep(const PlannedStep &step);
    void releaseFoldedInputs(const Operation &op, const PlannedStep &step);
    void planReleases();
    int newSlot();
    int constantSlot(Tensor value, std::shared_ptr<RawWeights> raw = nullptr);
    void materialize(int slot);

    ProgramPlan plan_;
    LiteralDecoder literals_;
    std::unordered_map<std::string, int> nameUses_;                   // reads not yet planned
    std::unordered_map<int, std::shared_ptr<RawWeights>> rawWeights_; // constants still in the file
};

} // namespace platform::coreml::mil
