// A classifier package compiles into a folder whose predictions carry a label and a dictionary.
#include "CoreMLTestSupport.h"
#include "tests/support/PackageBuilder.h"

using namespace coremltest;
using namespace platform::coreml;

namespace {

class ClassifierPackageTest : public TempDirTest {};

TEST_F(ClassifierPackageTest, CompiledClassifierPredictsLabelAndProbabilities) {
    for (const bool integers : {false, true}) {
        SCOPED_TRACE(integers ? "int64 classes" : "string classes");
        const milformat::DataType labelType = integers ? milformat::INT64 : milformat::STRING;
        PackageBuilder p("CoreML7", 8);
        p.input("x", milformat::FLOAT32, {1, 3});
        p.op("classify", {{"probabilities", "x"}}, {"label", labelType, {}});
        milformat::Operation &op = p.lastOp();
        // classes: an inline list of scalars.
        milformat::Value list;
        auto *listType = list.mutable_type()->mutable_listtype();
        *listType->mutable_type() = PackageBuilder::tensorType(labelType, {});
        listType->mutable_length()->mutable_constant()->set_size(3);
        const std::vector<std::string> names{"low", "mid", "high"};
        for (int k = 0; k < 3; ++k) {
            *list.mutable_immediatevalue()->mutable_list()->add_values() =
                integers ? PackageBuilder::inlineValue(milformat::INT64, {}, {double(100 * (k + 1))})
                         : PackageBuilder::scalarString(names[k]);
        }
        *(*op.mutable_inputs())["classes"].add_arguments()->mutable_value() = list;
        auto *probs = op.add_outputs();
        probs->set_name("probs");
        auto *dict = probs->mutable_type()->mutable_dictionarytype();
        *dict->mutable_keytype() = PackageBuilder::tensorType(labelType, {});
        *dict->mutable_valuetype() = PackageBuilder::tensorType(milformat::FLOAT64, {});
        p.output("label", false);
        p.output("probs", false);
        auto *labelDescription = p.model().mutable_description()->add_output();
        labelDescription->set_name("label");
        if (integers)
            labelDescription->mutable_type()->mutable_int64type();
        else
            labelDescription->mutable_type()->mutable_stringtype();
        auto *probsDescription = p.model().mutable_description()->add_output();
        probsDescription->set_name("probs");
        probsDescription->mutable_type()->mutable_dictionarytype();

        const auto package = p.write(dir, integers ? "Ints" : "Names");
        auto model = MLModel::load(MLModel::compileModel(package, dir / (integers ? "ints" : "names")));
        const auto &d = model->modelDescription();
        EXPECT_EQ(d.outputDescriptionsByName.at("label").type,
                  integers ? MLFeatureType::int64 : MLFeatureType::string);
        EXPECT_EQ(d.outputDescriptionsByName.at("probs").type, MLFeatureType::dictionary);

        MLDictionaryFeatureProvider in({{"x", makeArray({1, 3}, {0.25f, 0.5f, 0.25f})}});
        auto out = model->prediction(in);
        if (integers) {
            EXPECT_EQ(out->featureValue("label")->int64Value(), 200);
            EXPECT_EQ(out->featureValue("probs")->int64DictionaryValue(),
                      (std::map<int64_t, double>{{100, 0.25}, {200, 0.5}, {300, 0.25}}));
        } else {
            EXPECT_EQ(out->featureValue("label")->stringValue(), "mid");
            EXPECT_EQ(out->featureValue("probs")->stringDictionaryValue(),
                      (std::map<std::string, double>{{"low", 0.25}, {"mid", 0.5}, {"high", 0.25}}));
        }
    }
}

} // namespace
