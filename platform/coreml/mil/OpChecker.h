#pragma once
#include "platform/coreml/mil/OpSignatures.h"
#include "platform/coreml/mil/Program.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::coreml::mil {

// Checks every operation of `function` (nested blocks included) against its signature, using the
// declared types of the operands. Throws MLModelError naming the op type, its first output and the
// argument. Operation types without a signature are left to the planner.
void checkFunction(const Function &function, const std::string &fileLabel);

// One operand as the checker sees it: its declared type, whether its value is known at load and,
// for literals and const values written inline, the value itself.
struct CheckedOperand {
    ValueType type;
    bool known = false;
    const Literal *value = nullptr;
};

// The bound operands of one operation, handed to the signature's shape rule.
class OpCheck {
public:
    OpCheck(const Operation &op, int opset, std::string where);

    const Operation &op() const { return op_; }
    int opset() const { return opset_; }
    std::map<std::string, std::vector<CheckedOperand>> operands;

    const CheckedOperand *get(const std::string &name) const;
    const std::vector<CheckedOperand> &items(const std::string &name) const;
    // Rank of a tensor operand, -1 when absent or not a tensor.
    int rank(const std::string &name) const;
    // Dimension d (negative from the end) of a tensor operand, -1 when unknown or absent.
    int64_t dim(const std::string &name, int d) const;
    std::optional<int64_t> intValue(const std::string &name) const;
    std::optional<std::vector<int64_t>> intsValue(const std::string &name) const;
    std::optional<double> numberValue(const std::string &name) const;
    std::optional<std::string> stringValue(const std::string &name) const;

    [[noreturn]] void fail(const std::string &argument, const std::string &message) const;
    // A constant axis argument must lie in [-(rank + extra), rank + extra).
    void checkAxis(const std::string &argument, int rank, int extra = 0) const;
    void checkAxes(const std::string &argument, int rank, int extra = 0) const;
    // Known dimensions of the named tensors must broadcast (NumPy rules).
    void checkBroadcast(const std::vector<std::string> &names) const;
    // A rank-1 argument, when present, must have `length` entries (if both are known).
    void checkLength(const std::string &argument, int64_t length, const std::string &what) const;
    void checkDimEquals(const std::string &a, int da, const std::string &b, int db) const;

private:
    const Operation &op_;
    int opset_;
    std::string where_;
};

} // namespace platform::coreml::mil
