#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzError.h"

#include <utility>

namespace DuzezorEduzu {

DedA1RavuzError::DedA1RavuzError(Case errorCase, const std::string &description, std::int64_t number,
                                 std::string text)
    : std::runtime_error(description), case_(errorCase), number_(number), text_(std::move(text)) {}

DedA1RavuzError DedA1RavuzError::invalidOptionCount(std::int64_t count) {
    // The dash is an en dash (U+2013).
    return DedA1RavuzError(Case::invalidOptionCount,
                           "DED-A1-RAVUZ requires 2\u201332 options; received " + std::to_string(count) + ".",
                           count, {});
}

DedA1RavuzError DedA1RavuzError::emptyOption(std::int64_t index) {
    return DedA1RavuzError(Case::emptyOption, "DED-A1-RAVUZ option " + std::to_string(index) + " is empty.",
                           index, {});
}

DedA1RavuzError DedA1RavuzError::invalidModel(const std::string &text) {
    return DedA1RavuzError(Case::invalidModel, "Invalid DED-A1-RAVUZ model: " + text, 0, text);
}

DedA1RavuzError DedA1RavuzError::invalidOutput(const std::string &text) {
    return DedA1RavuzError(Case::invalidOutput, "Invalid DED-A1-RAVUZ output: " + text, 0, text);
}

DedA1RavuzError DedA1RavuzError::emptyContext() {
    return DedA1RavuzError(Case::emptyContext, "DED-A1-RAVUZ requires a nonempty context.", 0, {});
}

} // namespace DuzezorEduzu
