#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// One whole number a compiled model's program (NAME.mlmodelc/model.mil) declares, set to another value:
// a dimension of an input, an output or a constant, an integer literal (an op's axis, a constant's
// value), a weight's offset in the blob file. Floating-point literals are the model's weights, not
// declarations, and are left alone.
struct ProgramNumberMutation {
    std::filesystem::path program; // model.mil, relative to the folder
    std::string variable;          // the parameter or the value of the statement that holds the number
    std::size_t line = 0;          // 1-based
    std::size_t offset = 0;        // of the number in the text
    std::size_t length = 0;
    std::string original;
    std::string value;
    // The payload of an integer constant (`val = tensor<int32, [3]>([0, 1, 2])`): part of what the model
    // computes, like its floating-point weights, so another value may give another result. Its type's
    // dimensions and a weight's offset are declarations and stay false.
    bool computed = false;
    // What the program returns: a changed number reaches its caller through these, so a refusal where
    // one is first read (quoted, as errors quote a feature) names the place of the change too.
    std::vector<std::string> outputs;
    // Words a refusal names when it names this number: the file, the variable, or an output, quoted or
    // as "stage.output".
    std::vector<std::string> names() const;
    std::string describe() const;
};

// Every whole number of every program below `folder`, each set in turn to 0, -1, one past its own
// value, 2^31 and 2^40 (a value equal to the original is left out).
std::vector<ProgramNumberMutation> enumerateProgramNumbers(const std::filesystem::path &folder);

// Writes the number into the program; the returned object puts the original text back when it goes.
class AppliedProgramNumber {
public:
    AppliedProgramNumber(const std::filesystem::path &folder, const ProgramNumberMutation &mutation);
    ~AppliedProgramNumber();
    AppliedProgramNumber(const AppliedProgramNumber &) = delete;
    AppliedProgramNumber &operator=(const AppliedProgramNumber &) = delete;

private:
    std::filesystem::path path_;
    std::string original_;
};

} // namespace test_support
