#pragma once
#include <filesystem>
#include <string>

namespace test_support {

// Faults written into a generated compiled model (NAME.mlmodelc), for tests that show what a family
// does with what a broken model returns.

// Output `output` of the main function comes back holding NaN in every place (0 / 0 of its own values).
void makeModelOutputNotANumber(const std::filesystem::path &model, const std::string &output);

// Output `output` is returned under `newName` instead, in the program and in its description.
void renameModelOutput(const std::filesystem::path &model, const std::string &output,
                       const std::string &newName);

} // namespace test_support
