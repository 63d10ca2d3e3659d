#pragma once
#include "platform/coreml/MLModelDescription.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/mil/ElementwiseFusion.h"
#include "platform/coreml/mil/OpContext.h"
#include "platform/coreml/mil/Program.h"
#include "platform/coreml/mil/Tensor.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::coreml::mil {

class BlobFile;
class BufferPool;
class RawWeights;

// One program function prepared for execution: constants folded, operands bound to slots, and for
// every intermediate the step after which its buffer is released. Immutable after loading, so
// several threads may run it at once.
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

    const std::vector<std::string> &stateNames() const { return stateNames_; }
    const std::vector<std::string> &outputNames() const { return outputNames_; }
    // The declared element type of an output variable.
    DataType outputType(const std::string &name) const;

    // Steps run per prediction (a fused chain counts once) and the recycled buffers (diagnostics).
    std::size_t stepCount() const { return steps_.size(); }
    const BufferPool &bufferPool() const { return *pool_; }

private:
    struct Step;
    struct Fusion;
    // A nested block of a control-flow operation, planned into the same slot space.
    struct SubBlock {
        std::vector<int> inputs;
        std::vector<Step> steps;
        std::vector<int> outputs;
    };
    struct Step {
        const Operation *op = nullptr;
        const Kernel *kernel = nullptr; // null for cond / while_loop
        std::vector<std::pair<std::string, std::vector<int>>> operands;
        std::vector<int> outputs;
        std::vector<int> release;
        std::vector<SubBlock> blocks;
        std::vector<int> captures;            // every slot the nested blocks read
        std::shared_ptr<const Fusion> fusion; // set for an elementwise chain (kernel is null)
        bool headDies = false;                // the chain's input is released after it
    };
    // A chain of elementwise steps (one or more) run as one pass; `steps` are the originals, run
    // one by one when the values at hand don't suit the fused form.
    struct Fusion {
        std::vector<FusedLink> links;
        int head = -1;
        std::vector<int> sides;
        std::vector<Step> steps;
        std::vector<int> intermediates;
    };
    using Getter = std::function<const Tensor &(int)>;
    struct Parameter {
        std::string name;
        ValueType type;
        int slot = -1;
        int stateIndex = -1;
    };

    void plan(const std::filesystem::path &folder);
    void planBlock(const Block &block, std::unordered_map<std::string, int> &slots,
                   const std::filesystem::path &folder, std::vector<Step> &steps);
    void planControl(Step &step, const std::unordered_map<std::string, int> &slots,
                     const std::filesystem::path &folder);
    void releaseFoldedInputs(const Operation &op, const Step &step);
    void fuseChains(std::vector<Step> &steps);
    void runFusion(const Step &step, std::vector<Tensor> &env, const Getter &get,
                   std::vector<MLMultiArray *> &states) const;
    int newSlot();
    int constantSlot(Tensor value, std::shared_ptr<RawWeights> raw = nullptr);
    static bool readsRawWeights(const std::string &opType, const std::string &argument);
    void materialize(int slot);
    void runSteps(const std::vector<Step> &steps, std::vector<Tensor> &env, const Getter &get,
                  std::vector<MLMultiArray *> &states) const;
    void runControl(const Step &step, std::vector<Tensor> &env, const Getter &get,
                    std::vector<MLMultiArray *> &states) const;
    Tensor literalTensor(const Literal &literal, const std::filesystem::path &folder, const Operation *op,
                         std::shared_ptr<RawWeights> *deferred = nullptr);
    void execute(const Step &step, const Getter &get, std::vector<Tensor> &results,
                 std::vector<MLMultiArray *> *states) const;

    Program program_;
    const Function *function_ = nullptr;
    std::string fileLabel_;
    std::vector<Parameter> parameters_;
    std::vector<std::string> stateNames_;
    std::vector<std::string> outputNames_;
    std::vector<int> outputSlots_;
    std::map<std::string, DataType> outputTypes_;
    std::vector<Step> steps_;
    std::vector<Tensor> constants_;
    std::vector<bool> isConstant_;
    std::map<std::string, std::shared_ptr<BlobFile>> blobs_;          // open while loading only
    std::unordered_map<std::string, int> nameUses_;                   // reads not yet planned, while loading
    std::unordered_map<int, std::shared_ptr<RawWeights>> rawWeights_; // constants still in the file
    int slotCount_ = 0;
    // Intermediate buffers recycled across predictions (internally synchronised).
    std::shared_ptr<BufferPool> pool_;
};

} // namespace platform::coreml::mil
