#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

namespace DuzezorEduzu {

// The one error of the V3 pipeline. Each case carries one text and has no wording of its own:
// what() is the carried text.
class KokoroAneV3Error : public std::runtime_error {
public:
    enum class Case { invalidInput, missingOutput, missingModel };

    // A sentence: bad arguments, parameters, model outputs or tensor shapes.
    static KokoroAneV3Error invalidInput(std::string text);
    // The feature name of an absent model output.
    static KokoroAneV3Error missingOutput(std::string featureName);
    // A file stem, a stage key or "Static buckets".
    static KokoroAneV3Error missingModel(std::string name);

    Case errorCase() const noexcept { return case_; }
    const std::string &text() const noexcept { return text_; }

private:
    KokoroAneV3Error(Case errorCase, std::string text);

    Case case_;
    std::string text_;
};

std::string_view rawValue(KokoroAneV3Error::Case errorCase);

} // namespace DuzezorEduzu
