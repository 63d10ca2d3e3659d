#pragma once
// The model-folder mutation table's family description, shared by the files that each add a group of
// families (INSTANTIATE_TEST_SUITE_P(Group, ModelFolderMutationTest, ...)); the table itself, one
// TEST_P, is in ModelFolderMutationTest.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

// A refusal whose text the system fixes for one model output, without naming it: a row that changes
// that output passes on exactly this text, and a row of any other output does not.
struct FixedRefusal {
    std::string output;
    std::string text;
};

// A family: writes its generated folder below `root` and returns it; `call` loads that folder and makes
// one call, giving a text of the whole result.
struct MutationFamily {
    std::string name;
    std::function<std::filesystem::path(const std::filesystem::path &root)> write;
    std::function<std::string(const std::filesystem::path &folder)> call;
    // Every member of the compiled models' descriptions, not only their dimensions.
    bool wholeDescriptions = false;
    // The table makes the sound call (the unchanged folder) in its own process, on one compute thread,
    // so each row's child starts with the one-time set-ups done; a call that leaves threads running
    // makes the test run again with that call in a child. True: always in a child.
    bool soundCallInChild = false;
    // Outputs whose last axis the model alone sizes (nothing the input or a declaration fixes, such as a
    // decoder's samples or a count of classes): one value more or less there is another model's result.
    std::vector<std::string> freeLastAxes = {};
    std::vector<FixedRefusal> fixedRefusals = {};
};

inline std::string fixed(double value) {
    std::ostringstream text;
    text.precision(4);
    text << std::fixed << value;
    return text.str();
}

inline void PrintTo(const MutationFamily &family, std::ostream *out) {
    *out << family.name;
}

inline std::string mutationFamilyName(const testing::TestParamInfo<MutationFamily> &info) {
    return info.param.name;
}

class ModelFolderMutationTest : public testing::TestWithParam<MutationFamily> {};

// What a family's models return: each floating-point output of each of its programs made to hold NaN in
// turn (the families that check what their models return instantiate it).
class ModelOutputNaNTest : public testing::TestWithParam<MutationFamily> {};
// The same with plus infinity: an output no caller lets hold it is refused naming that output.
class ModelOutputInfinityTest : public testing::TestWithParam<MutationFamily> {};
// Each output each compiled model describes returned one value short along its last axis: a state or
// cache fed back into the next call, or any output read, is refused naming it.
class ModelOutputOneShortTest : public testing::TestWithParam<MutationFamily> {};

// Every whole number the programs of a family's compiled models declare (dimensions, op arguments,
// weight offsets), set in turn to values no model holds: the runtime's own reader instantiates it.
// What a family's models return, by shape: each output each of its compiled models describes returned
// missing, with an axis more, one value short, one value long and empty in turn.
class ModelOutputShapeTest : public testing::TestWithParam<MutationFamily> {};

class ModelProgramMutationTest : public testing::TestWithParam<MutationFamily> {};

} // namespace test_support
