// Flexible inputs described by the program's FlexibleShapeInformation attribute (no metadata.json):
// ranges and enumerated shapes accepted, others refused with the dimension or rule named.
#include "CoreMLTestSupport.h"

#include "platform/coreml/MLModelError.h"

using namespace coremltest;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLModelError;
using platform::coreml::MLMultiArrayShapeConstraint;
using testsupport::ModelFolderBuilder;

namespace {

class FlexibleShapesTest : public TempDirTest {};

// dict<string, tensor<int32, [?]>>({{"name", tensor<int32, [n]>([...])}, ...})
std::string shapeDict(const ModelFolderBuilder &m,
                      const std::vector<std::pair<std::string, std::vector<double>>> &entries,
                      const std::vector<int64_t> &dims = {}) {
    const std::string str = m.type("string", {});
    std::string text = "dict<" + str + ", " + m.type("int32", {-1}) + ">({";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto shape =
            dims.empty() ? std::vector<int64_t>{static_cast<int64_t>(entries[i].second.size())} : dims;
        text += std::string(i ? ", " : "") + "{\"" + entries[i].first + "\", " +
                m.literal("int32", shape, entries[i].second) + "}";
    }
    return text + "})";
}

} // namespace

TEST_F(FlexibleShapesTest, ProgramAttributeDescribesRangesAndEnumeratedShapes) {
    for (const bool tupleForm : {true, false}) {
        SCOPED_TRACE(tupleForm ? "tuple of pairs" : "dict of sections");
        ModelFolderBuilder m("ios17");
        m.withoutMetadata();
        m.input("mel", "fp32", {1, 80, -1});
        m.input("ids", "int32", {-1});
        const std::string str = m.type("string", {});
        const std::string dictType = "dict<" + str + ", " + m.type("int32", {-1}) + ">";
        const std::string ranges = shapeDict(m, {{"mel", {1, 1, 80, 80, 5, 50}}});
        const std::string enumerated = shapeDict(m, {{"ids", {2, 4}}}, {2, 1});
        const std::string defaults = shapeDict(m, {{"mel", {1, 80, 10}}});
        std::string attribute;
        if (tupleForm) {
            const std::string pairType = "tuple<" + str + ", " + dictType + ">";
            attribute = "tuple<" + pairType + ", " + pairType + ", " + pairType + ">((" + pairType +
                        "((\"RangeDims\", " + ranges + ")), " + pairType + "((\"EnumeratedShapes\", " +
                        enumerated + ")), " + pairType + "((\"DefaultShapes\", " + defaults + "))))";
        } else {
            attribute = "dict<" + str + ", " + dictType + ">({{\"RangeDims\", " + ranges +
                        "}, {\"EnumeratedShapes\", " + enumerated + "}, {\"DefaultShapes\", " + defaults +
                        "}})";
        }
        m.functionAttribute("FlexibleShapeInformation", attribute);
        m.op("mul", {{"x", "mel"}, {"y", m.constFloat("two", "fp32", 2)}}, {"y", "fp32", {1, 80, -1}});
        m.op("add", {{"x", "ids"}, {"y", m.constInt("one", 1)}}, {"z", "int32", {-1}});
        m.output("y");
        m.output("z");
        auto model = MLModel::load(m.write(dir, tupleForm ? "Tuple" : "Dict"));
        const auto &mel = *model->modelDescription().inputDescriptionsByName.at("mel").multiArrayConstraint;
        EXPECT_EQ(mel.shape, (std::vector<int64_t>{1, 80, 10}));
        EXPECT_EQ(mel.shapeConstraint.type, MLMultiArrayShapeConstraint::Type::range);
        EXPECT_EQ(mel.shapeConstraint.sizeRangeForDimension,
                  (std::vector<std::pair<int64_t, int64_t>>{{1, 1}, {80, 80}, {5, 50}}));
        const auto &ids = *model->modelDescription().inputDescriptionsByName.at("ids").multiArrayConstraint;
        EXPECT_EQ(ids.shapeConstraint.type, MLMultiArrayShapeConstraint::Type::enumerated);
        EXPECT_EQ(ids.shapeConstraint.enumeratedShapes, (std::vector<std::vector<int64_t>>{{2}, {4}}));

        auto predict = [&](int64_t frames, int64_t count) {
            MLDictionaryFeatureProvider in(
                {{"mel", makeArray({1, 80, frames},
                                   std::vector<float>(static_cast<std::size_t>(80 * frames), 1.0f))},
                 {"ids", makeArray({count}, std::vector<float>(static_cast<std::size_t>(count), 3.0f),
                                   platform::coreml::MLMultiArrayDataType::Int32)}});
            return model->prediction(in);
        };
        for (auto [frames, count] : {std::pair<int64_t, int64_t>{5, 2}, {50, 4}, {17, 2}}) {
            auto out = predict(frames, count);
            EXPECT_EQ(out->featureValue("y")->multiArrayValue()->shape(),
                      (std::vector<int64_t>{1, 80, frames}));
            EXPECT_EQ(out->featureValue("z")->multiArrayValue()->toFloatVector(),
                      std::vector<float>(static_cast<std::size_t>(count), 4.0f));
        }
        struct Bad {
            int64_t frames, count;
            const char *fragment;
        } bad[] = {{4, 2, "dimension 2 is outside 5...50"}, {51, 2, "outside 5...50"}, {10, 3, "enumerated"}};
        for (const auto &b : bad) {
            try {
                predict(b.frames, b.count);
                ADD_FAILURE() << b.fragment;
            } catch (const MLModelError &e) {
                EXPECT_NE(std::string(e.what()).find(b.fragment), std::string::npos) << e.what();
            }
        }
    }
}

TEST_F(FlexibleShapesTest, AttributeNamingAnUnknownInputFailsTheLoad) {
    ModelFolderBuilder m("ios17");
    m.withoutMetadata();
    m.input("mel", "fp32", {1, -1});
    m.functionAttribute("FlexibleShapeInformation", "dict<" + m.type("string", {}) + ", " + "dict<" +
                                                        m.type("string", {}) + ", " + m.type("int32", {-1}) +
                                                        ">>({{\"RangeDims\", " +
                                                        shapeDict(m, {{"audio", {1, 1, 1, 9}}}) + "}})");
    m.output("mel");
    try {
        MLModel::load(m.write(dir, "Unknown"));
        ADD_FAILURE();
    } catch (const MLModelError &e) {
        EXPECT_NE(std::string(e.what()).find("unknown input \"audio\""), std::string::npos) << e.what();
    }
}
