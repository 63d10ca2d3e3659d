#pragma once
#include "platform/coreml/MLModelDescription.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/mil/Program.h"
#include "platform/coreml/mil/ProgramPlan.h"
#include "platform/coreml/mil/ScratchSpace.h"
#include "platform/coreml/mil/Tensor.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::coreml::mil {

class BufferPool;

// One program function prepared for execution: constants folded, operands bound to slots, and for
// every intermediate the step after which its buffer is released. Immutable after loading apart
// from the warm-up choice below, so several threads may run it at once.
class LoadedProgram {
public:
    // Loads NAME.mlmodelc. Fills `description` from metadata.json (or from the program signature).
    static std::shared_ptr<LoadedProgram> load(const std::filesystem::path &folder,
                                               const std::optional<std::string> &functionName,
                                               MLModelDescription &description);

    // Runs the function. `inputs` by feature name; `states` one buffer per state parameter, in
    // the order of stateNames(). Returns the outputs by name.
    std::map<std::string, Tensor> run(const std::map<std::string, const MLMultiArray *> &inputs,
                                      const std::vector<MLMultiArray *> &states) const;

    const std::vector<std::string> &stateNames() const { return plan_.stateNames; }
    const std::vector<std::string> &outputNames() const { return plan_.outputNames; }
    // Whether the function reads input `name` (an omitted optional input it never reads needs no value).
    bool readsInput(const std::string &name) const;
    // The declared element type of an output variable.
    DataType outputType(const std::string &name) const;

    // Steps run per prediction (a fused chain counts once) and the recycled buffers (diagnostics).
    std::size_t stepCount() const { return plan_.steps.size(); }
    const BufferPool &bufferPool() const { return *pool_; }
    // The kernels' work buffers kept for later predictions (diagnostics).
    const ScratchSpaces &scratchSpaces() const { return *scratch_; }
    // Bytes the loaded weights and other constants take, and how many weights were packed for the
    // product kernels (diagnostics).
    std::size_t constantBytes() const;
    std::size_t packedWeightCount() const;
    // Whether the next prediction wakes the compute threads before it starts (diagnostics).
    bool warmsThreads() const { return warmsThreads_.load(std::memory_order_relaxed); }

private:
    static constexpr int64_t kWeightsWorthWarming = int64_t{1} << 20;

    Program program_;
    ProgramPlan plan_; // points into program_
    // Intermediate buffers recycled across predictions (internally synchronised).
    std::shared_ptr<BufferPool> pool_;
    std::unique_ptr<ScratchSpaces> scratch_ = std::make_unique<ScratchSpaces>();
    // A prediction that shared work out wakes the compute threads first for the next one, so a
    // region never waits on a parked thread; one whose work all stayed on its own thread (one-row
    // products behind big weights) does not, as woken threads would only spin on CPUs that other
    // threads need. Before the first prediction, large weights suggest products that share out.
    mutable std::atomic<bool> warmsThreads_{false};
};

} // namespace platform::coreml::mil
