#pragma once
#include "platform/coreml/MLModelError.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/mil/ProgramPlan.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace platform::coreml::mil {

class OpContext;
class ScratchSpace;

// Runs a planned function once: binds the inputs and states, runs every step in order (fused
// chains, nested blocks) and releases each value after its last reader.
class ProgramExecutor {
public:
    using SlotReader = std::function<const Tensor &(int)>;

    // `scratch` holds the kernels' work buffers for this run (null: each kernel keeps its own).
    ProgramExecutor(const ProgramPlan &plan, const std::vector<MLMultiArray *> &states,
                    ScratchSpace *scratch = nullptr);

    // `inputs` by feature name. Returns the outputs by name.
    std::map<std::string, Tensor> run(const std::map<std::string, const MLMultiArray *> &inputs);

    // Runs one kernel step and checks its results against the declared types and shapes. Also
    // used to fold constants while planning (`states` null).
    static void executeStep(const PlannedStep &step, int opsetVersion, const SlotReader &get,
                            std::vector<Tensor> &results, std::vector<MLMultiArray *> *states,
                            ScratchSpace *scratch = nullptr);

    // The error of an operation of the program read from `fileLabel`, naming that file: an operation
    // names only its line, and a caller holding several programs could not tell which one failed.
    static MLModelError inProgram(const std::string &fileLabel, const MLModelError &error);

private:
    static void bindStep(const PlannedStep &step, const SlotReader &get, OpContext &ctx,
                         std::vector<MLMultiArray *> *states, ScratchSpace *scratch);
    static void collectResults(const PlannedStep &step, OpContext &ctx, std::vector<Tensor> &results);
    void bindInputs(const std::map<std::string, const MLMultiArray *> &inputs);
    void runSteps(const std::vector<PlannedStep> &steps);
    void runFusion(const PlannedStep &step);
    void runPairedConvs(const PlannedStep &step);
    void runControl(const PlannedStep &step);
    const Tensor &value(int slot) const;
    bool isStateBuffer(const MLMultiArray &array) const;
    bool isBorrowed(const Tensor &t) const;
    static Tensor copied(const Tensor &t);

    const ProgramPlan &plan_;
    std::vector<MLMultiArray *> states_;
    ScratchSpace *scratch_;
    std::vector<Tensor> env_;
    // Caller arrays read in place. Holding them here keeps every such buffer shared, so no kernel
    // takes it for a result of its own and writes over the caller's input.
    std::vector<std::shared_ptr<float[]>> borrowed_;
    SlotReader get_;
};

} // namespace platform::coreml::mil
