// The shape an output handed on to a model's input must have: fixed where the model fixes it, free (-1)
// where its description lets a dimension vary.
#include "DuzezorEduzu/Shared/ModelIO/DeclaredInputShape.h"
#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

TEST(DeclaredInputShapeTest, FixedDimensionsStayAndFlexibleOnesAreFree) {
    const test_support::TempFolder folder("declared-input-shape");
    testsupport::ModelFolderBuilder m("ios17");
    m.input("fixed", "fp32", {1, 8, 4});
    m.input("ranged", "fp32", {1, 80, -1}).flexibleRange("ranged", {{1, 1}, {80, 80}, {1, 3000}});
    m.input("listed", "int32", {2, 3}).enumeratedShapes("listed", {{2, 3}, {2, 5}});
    m.op("identity", {{"x", "fixed"}}, {"out", "fp32", {1, 8, 4}});
    m.output("out");
    const auto model = platform::coreml::MLModel::load(m.write(folder.path(), "Declared"));
    const struct {
        const char *input;
        std::optional<std::vector<int64_t>> shape;
    } cases[] = {
        {"fixed", std::vector<int64_t>{1, 8, 4}},
        {"ranged", std::vector<int64_t>{1, 80, -1}},
        {"listed", std::vector<int64_t>{2, -1}},
        {"absent", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DuzezorEduzu::declaredInputShape(*model, c.input), c.shape) << c.input;
}

} // namespace
