#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace test_support {

// Faults written into a generated compiled model (NAME.mlmodelc), for tests that show what a family
// does with what a broken model returns.

// Output `output` of the main function comes back holding NaN in every place (0 / 0 of its own values).
void makeModelOutputNotANumber(const std::filesystem::path &model, const std::string &output);

// Output `output` comes back with `length` values along its last axis (its own repeated, then cut), in
// the program and in its description: an embedding or a block of audio of the wrong length.
void resizeModelOutput(const std::filesystem::path &model, const std::string &output, int64_t length);

// Every element of output `output` comes back as `value` (a count or a length no input allows).
void setModelOutputValue(const std::filesystem::path &model, const std::string &output, int64_t value);

// Output `output` is returned under `newName` instead, in the program and in its description.
void renameModelOutput(const std::filesystem::path &model, const std::string &output,
                       const std::string &newName);

} // namespace test_support
