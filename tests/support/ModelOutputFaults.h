#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

// An output a compiled model below a folder declares in its description (its metadata.json).
struct DescribedOutput {
    std::filesystem::path model; // the NAME.mlmodelc folder, relative to the folder walked
    std::string output;
};

// Every output of every compiled model below `folder`, in path order: rows made from them cover an
// output added later without editing the test.
std::vector<DescribedOutput> describedOutputs(const std::filesystem::path &folder);

// What a broken model does to an output's shape.
enum class OutputShapeFault {
    missing,          // returned under another name
    extraAxis,        // an axis of 1 in front
    lastAxisOneShort, // its last axis one value short
    lastAxisOneLong,  // one value longer (its first value again)
    lastAxisEmpty,    // no values along its last axis
};

inline constexpr OutputShapeFault everyOutputShapeFault[] = {
    OutputShapeFault::missing, OutputShapeFault::extraAxis, OutputShapeFault::lastAxisOneShort,
    OutputShapeFault::lastAxisOneLong, OutputShapeFault::lastAxisEmpty};

std::string describeOutputShapeFault(OutputShapeFault fault);

// Output `output` of the model comes back so, in the program and, where it is fixed, in its description.
void misshapeModelOutput(const std::filesystem::path &model, const std::string &output,
                         OutputShapeFault fault);

// A fault written into one compiled model for as long as the object lives: its program and its
// description are put back when it goes, so a fixture written once serves every row.
class ReturnedOutputFault {
public:
    ReturnedOutputFault(const std::filesystem::path &model,
                        const std::function<void(const std::filesystem::path &)> &write);
    ~ReturnedOutputFault();
    ReturnedOutputFault(const ReturnedOutputFault &) = delete;
    ReturnedOutputFault &operator=(const ReturnedOutputFault &) = delete;

private:
    std::filesystem::path model_;
    std::string program_;
    std::string description_;
};

} // namespace test_support
