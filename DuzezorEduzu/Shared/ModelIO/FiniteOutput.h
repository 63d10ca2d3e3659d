#pragma once
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

// What a model returns is checked before it is used: a NaN or infinite value would otherwise pass on
// as a result (a speaker everywhere or nowhere, a silent signal) reported as a success. Gives the
// refusal's text, "`<output>` holds <value> at index <i>", or nothing when every value is finite.
std::optional<std::string> nonFiniteOutput(std::string_view output, std::span<const float> values);
std::optional<std::string> nonFiniteOutput(std::string_view output, std::span<const double> values);
// The values an output may hold besides finite ones: logits may hold minus infinity (a token the model
// never chooses); scores and caches whose infinities their reader handles refuse NaN only; `any` is for
// the rare value whose every reading, NaN included, its caller handles, and says so where it is used.
enum class OutputValues { finite, finiteOrMinusInfinity, anyButNaN, any };

// The same for an output array as the model returned it, read where it lies (an integer array holds
// no such value). Every reader of a returned array asks here.
std::optional<std::string> nonFiniteOutput(std::string_view output,
                                           const platform::coreml::MLMultiArray &array,
                                           OutputValues allowed = OutputValues::finite);

// The checked reader of what a model returns: every value a caller takes from a prediction comes through
// here, present, an array, holding at least the values the caller reads, and none of them refused by
// `allowed` (a caller that lets minus infinity through, a mask, says so at the call). A refusal is handed
// to the family's `refuse`, which throws the family's own error and does not return.
struct OutputRefusal {
    enum class Kind { missing, tooShort, wrongShape, notFinite };
    Kind kind;
    std::string output;
    // "`latent` is missing", "`latent` holds 3 values, expected at least 32", "`h_out` has shape
    // [1, 2, 7], expected [1, 2, 8]", "`is_eos` holds nan at index 0".
    std::string text;
};

class FiniteOutputReader {
public:
    using Refuse = std::function<void(const OutputRefusal &refusal)>;

    FiniteOutputReader(const platform::coreml::MLFeatureProvider &output, Refuse refuse);

    // The whole array, every value checked.
    std::shared_ptr<platform::coreml::MLMultiArray> array(const std::string &name, int64_t minimumCount = 1,
                                                          OutputValues allowed = OutputValues::finite) const;
    // The first `count` values (through the strides, half precision converted), checked.
    std::vector<float> floats(const std::string &name, int64_t count,
                              OutputValues allowed = OutputValues::finite) const;
    // The whole array, of exactly `shape` (a dimension of -1 takes any length), every value checked: a
    // state or cache fed back into the next call must be the shape that call takes, or the next call
    // would refuse it under its own input's name, or read it wrongly.
    std::shared_ptr<platform::coreml::MLMultiArray> shaped(const std::string &name, std::span<const int64_t> shape,
                                                           OutputValues allowed = OutputValues::finite) const;
    // The same, its values in order (half precision converted).
    std::vector<float> shapedFloats(const std::string &name, std::span<const int64_t> shape,
                                    OutputValues allowed = OutputValues::finite) const;
    // Element 0, checked.
    float scalar(const std::string &name, OutputValues allowed = OutputValues::finite) const;
    // Whether the model returned the output at all (for outputs a model may leave out).
    bool has(const std::string &name) const;

private:
    std::shared_ptr<platform::coreml::MLMultiArray> present(const std::string &name, int64_t minimumCount) const;
    [[noreturn]] void refuse(OutputRefusal::Kind kind, const std::string &name, std::string text) const;

    const platform::coreml::MLFeatureProvider &output_;
    Refuse refuse_;
};

} // namespace DuzezorEduzu
