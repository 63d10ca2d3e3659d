// classify: the predicted label and the probability dictionary reach the caller as feature values.
#include "CoreMLTestSupport.h"

#include "platform/coreml/MLModelError.h"

#include <cmath>
#include <limits>

using namespace coremltest;
using platform::coreml::MLFeatureType;
using platform::coreml::MLModel;
using platform::coreml::MLModelError;
using testsupport::ModelFolderBuilder;

namespace {

class ClassifierTest : public TempDirTest {
protected:
    // x -> classify over `classes`; `label` and `probs` are the outputs.
    static ModelFolderBuilder classifier(const std::vector<std::string> &classes, bool int64Classes,
                                         const std::string &opset = "ios17") {
        ModelFolderBuilder m(opset);
        m.input("x", "fp32", {1, static_cast<int64_t>(classes.size())});
        m.classify("x", classes, int64Classes, "label", "probs");
        m.output("label");
        m.output("probs");
        return m;
    }

    std::shared_ptr<platform::coreml::MLFeatureProvider>
    predict(const ModelFolderBuilder &m, const std::vector<float> &x, const std::string &name = "C") {
        model = MLModel::load(m.write(dir, name));
        platform::coreml::MLDictionaryFeatureProvider in(
            {{"x", makeArray({1, static_cast<int64_t>(x.size())}, x)}});
        return model->prediction(in);
    }

    std::shared_ptr<MLModel> model;
};

TEST_F(ClassifierTest, StringLabelsGiveTheLargestAndTheDictionary) {
    for (const bool withMetadata : {true, false}) {
        for (const std::string opset : {"ios15", "ios18"}) {
            SCOPED_TRACE(opset + (withMetadata ? " with metadata" : " from the signature"));
            ModelFolderBuilder m = classifier({"cat", "dog", "bird"}, false, opset);
            if (!withMetadata)
                m.withoutMetadata();
            auto out = predict(m, {0.1f, 0.7f, 0.2f}, opset + (withMetadata ? "m" : "s"));
            EXPECT_EQ(out->featureValue("label")->type(), MLFeatureType::string);
            EXPECT_EQ(out->featureValue("label")->stringValue(), "dog");
            const auto probs = out->featureValue("probs")->stringDictionaryValue();
            const std::map<std::string, double> expected{{"cat", 0.1f}, {"dog", 0.7f}, {"bird", 0.2f}};
            EXPECT_EQ(probs, expected);
            const auto &d = model->modelDescription();
            EXPECT_EQ(d.outputDescriptionsByName.at("label").type, MLFeatureType::string);
            EXPECT_EQ(d.outputDescriptionsByName.at("probs").type, MLFeatureType::dictionary);
            EXPECT_FALSE(d.outputDescriptionsByName.at("probs").multiArrayConstraint.has_value());
        }
    }
}

TEST_F(ClassifierTest, Int64LabelsKeepTheirFullRange) {
    ModelFolderBuilder m = classifier({"7", "-3", "30000000000"}, true);
    auto out = predict(m, {0.2f, 0.3f, 0.5f});
    EXPECT_EQ(out->featureValue("label")->type(), MLFeatureType::int64);
    EXPECT_EQ(out->featureValue("label")->int64Value(), 30000000000);
    const std::map<int64_t, double> expected{{7, 0.2f}, {-3, 0.3f}, {30000000000, 0.5f}};
    EXPECT_EQ(out->featureValue("probs")->int64DictionaryValue(), expected);
    EXPECT_EQ(model->modelDescription().outputDescriptionsByName.at("label").type, MLFeatureType::int64);
}

// Ties go to the first class; NaN never wins, and with nothing but NaN the first class is reported.
TEST_F(ClassifierTest, TiesAndNaNPickAStableLabel) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> p;
        std::string label;
    };
    const Case cases[] = {
        {{0.4f, 0.4f, 0.2f}, "a"}, {{0.1f, 0.45f, 0.45f}, "b"}, {{nan, 0.3f, 0.5f}, "c"},
        {{0.6f, nan, 0.1f}, "a"},  {{nan, nan, nan}, "a"},      {{-1.0f, -0.5f, -2.0f}, "b"},
    };
    ModelFolderBuilder m = classifier({"a", "b", "c"}, false);
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label + std::to_string(n));
        auto out = predict(m, c.p, "T" + std::to_string(n++));
        EXPECT_EQ(out->featureValue("label")->stringValue(), c.label);
        const auto probs = out->featureValue("probs")->stringDictionaryValue();
        EXPECT_EQ(std::isnan(probs.at("a")), std::isnan(c.p[0]));
    }
}

TEST_F(ClassifierTest, BadClassifiersAreRefusedAtLoad) {
    struct Case {
        std::string name;
        std::function<void(ModelFolderBuilder &)> build;
        std::string fragment;
    };
    const Case cases[] = {
        {"FeedsAnotherOp",
         [](ModelFolderBuilder &m) {
             m.input("x", "fp32", {2});
             m.classify("x", {"a", "b"}, false, "label", "probs");
             m.op("identity", {{"x", "label"}}, ModelFolderBuilder::Var{"copy", "string", {}});
             m.output("copy");
         },
         "classify 'label': output \"label\" may not feed identity 'copy'"},
        {"CountMismatch",
         [](ModelFolderBuilder &m) {
             m.input("x", "fp32", {1, 4});
             m.classify("x", {"a", "b", "c"}, false, "label", "probs");
             m.output("label");
         },
         "classify 'label': probabilities has 4 elements for 3 classes"},
        {"HalfProbabilities",
         [](ModelFolderBuilder &m) {
             m.input("x", "fp16", {2});
             m.classify("x", {"a", "b"}, false, "label", "probs");
             m.output("label");
         },
         "probabilities has element type fp16"},
        {"DuplicateLabels",
         [](ModelFolderBuilder &m) {
             m.input("x", "fp32", {2});
             m.classify("x", {"a", "a"}, false, "label", "probs");
             m.output("label");
         },
         "classes lists a label twice"},
        {"ClassesNotAList",
         [](ModelFolderBuilder &m) {
             m.input("x", "fp32", {2});
             m.op("classify", {{"classes", m.constString("names", "a")}, {"probabilities", "x"}},
                  std::vector<ModelFolderBuilder::Var>{{"label", "string", {}},
                                                       {"probs", "dict<string, fp64>", {}}});
             m.output("label");
         },
         "classes must be a list literal"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ModelFolderBuilder m("ios18");
        c.build(m);
        try {
            MLModel::load(m.write(dir, c.name));
            ADD_FAILURE() << "loaded";
        } catch (const MLModelError &e) {
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        }
    }
}

} // namespace
