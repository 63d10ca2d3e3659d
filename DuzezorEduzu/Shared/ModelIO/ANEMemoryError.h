#pragma once
#include <cstddef>
#include <functional>
#include <stdexcept>

namespace DuzezorEduzu::ANEMemoryUtils {

// Failures of the aligned-array helpers. The cases carry no text of their own;
// what() names the case.
class ANEMemoryError : public std::runtime_error {
public:
    enum class Case { allocationFailed, invalidShape, unsupportedDataType };

    static ANEMemoryError allocationFailed() { return ANEMemoryError(Case::allocationFailed); }
    static ANEMemoryError invalidShape() { return ANEMemoryError(Case::invalidShape); }
    static ANEMemoryError unsupportedDataType() { return ANEMemoryError(Case::unsupportedDataType); }

    explicit ANEMemoryError(Case errorCase);

    Case errorCase() const noexcept { return errorCase_; }

    friend bool operator==(const ANEMemoryError &a, const ANEMemoryError &b) {
        return a.errorCase_ == b.errorCase_;
    }

private:
    Case errorCase_;
};

} // namespace DuzezorEduzu::ANEMemoryUtils

template <> struct std::hash<DuzezorEduzu::ANEMemoryUtils::ANEMemoryError> {
    std::size_t operator()(const DuzezorEduzu::ANEMemoryUtils::ANEMemoryError &e) const noexcept {
        return std::hash<int>()(static_cast<int>(e.errorCase()));
    }
};
