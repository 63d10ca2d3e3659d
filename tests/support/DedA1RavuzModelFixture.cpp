#include "tests/support/DedA1RavuzModelFixture.h"

#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/PackageBuilder.h"

#include <vector>

namespace test_support {

std::filesystem::path writeDedA1RavuzTestModel(const std::filesystem::path &parent, const std::string &name,
                                               const DedA1RavuzTestModel &shape) {
    using testsupport::ModelFolderBuilder;
    const bool scoring = shape.maskSlots == 32;
    ModelFolderBuilder m("ios17");
    m.input("context_ids", "int32", {1, 224});
    m.input("option_ids", "int32", {1, 32, 96});
    m.input("option_mask", "int32", {1, shape.maskSlots});
    if (shape.extraInput)
        m.input("bias", "fp32", {1, 32});

    const std::string toFloat = m.constString("to_fp32", "fp32");
    m.op("cast", {{"x", "option_ids"}, {"dtype", toFloat}}, {"ids", "fp32", {1, 32, 96}});
    m.op(
        "reduce_sum",
        {{"x", "ids"}, {"axes", m.constInts("row_axes", {2})}, {"keep_dims", m.constBool("row_keep", false)}},
        {"sums", "fp32", {1, 32}});
    std::string sums = "sums";
    if (shape.denseWidth > 0) {
        const int64_t width = shape.denseWidth;
        std::vector<double> weights(static_cast<std::size_t>(width * 96));
        for (std::size_t i = 0; i < weights.size(); ++i)
            weights[i] = ((static_cast<int>(i * 5) % 11) - 5) / 4096.0;
        const std::string w = m.constant("dense_w", "fp32", {width, 96}, weights);
        const std::string b =
            m.constant("dense_b", "fp32", {width}, std::vector<double>(static_cast<std::size_t>(width), 0.0));
        m.op("linear", {{"x", "ids"}, {"weight", w}, {"bias", b}}, {"hidden", "fp32", {1, 32, width}});
        m.op("tanh", {{"x", "hidden"}}, {"features", "fp32", {1, 32, width}});
        m.op("reduce_sum",
             {{"x", "features"},
              {"axes", m.constInts("feature_axes", {2})},
              {"keep_dims", m.constBool("feature_keep", false)}},
             {"learned", "fp32", {1, 32}});
        m.op("add", {{"x", "sums"}, {"y", "learned"}}, {"mixed", "fp32", {1, 32}});
        sums = "mixed";
    }
    m.op("mul", {{"x", sums}, {"y", m.constFloat("scale", "fp32", 0.01)}}, {"scaled", "fp32", {1, 32}});
    std::string logits = "scaled";
    std::string masked = "scaled";
    if (scoring) {
        m.op("cast", {{"x", "option_mask"}, {"dtype", toFloat}}, {"mask", "fp32", {1, 32}});
        m.op("mul", {{"x", "scaled"}, {"y", "mask"}}, {"live", "fp32", {1, 32}});
        m.op("sub", {{"x", "mask"}, {"y", m.constFloat("one", "fp32", 1.0)}}, {"off", "fp32", {1, 32}});
        m.op("mul", {{"x", "off"}, {"y", m.constFloat("far", "fp32", 1e9)}}, {"penalty", "fp32", {1, 32}});
        m.op("add", {{"x", "live"}, {"y", "penalty"}}, {"masked", "fp32", {1, 32}});
        logits = "live";
        masked = "masked";
    }
    if (shape.halfLogits) {
        m.op("cast", {{"x", logits}, {"dtype", m.constString("to_fp16", "fp16")}},
             {"logits", "fp16", {1, 32}});
    } else {
        m.op("identity", {{"x", logits}}, {"logits", "fp32", {1, 32}});
    }
    m.op("softmax", {{"x", masked}, {"axis", m.constInt("slot_axis", -1)}},
         {"probabilities", "fp32", {1, 32}});
    m.output("logits");
    m.output("probabilities");
    return m.write(parent, name);
}

std::filesystem::path writeDedA1RavuzTestPackage(const std::filesystem::path &parent,
                                                 const std::string &name) {
    namespace milformat = coremltest::milformat;
    coremltest::PackageBuilder p("CoreML7", 8);
    p.input("context_ids", milformat::INT32, {1, 224});
    p.input("option_ids", milformat::INT32, {1, 32, 96});
    p.input("option_mask", milformat::INT32, {1, 32});
    // Two live slots; padded slots far below, so the softmax leaves them exactly zero.
    std::vector<double> scores(32, -1e9);
    scores[0] = 1.0;
    scores[1] = 3.0;
    p.constant("scores", milformat::FLOAT32, {1, 32}, scores);
    p.constant("slot_axis", milformat::INT32, {}, {-1});
    p.op("identity", {{"x", "scores"}}, {"logits", milformat::FLOAT32, {1, 32}});
    p.op("softmax", {{"x", "scores"}, {"axis", "slot_axis"}}, {"probabilities", milformat::FLOAT32, {1, 32}});
    p.output("logits");
    p.output("probabilities");
    // Described with their shapes, as the model on the hub declares them.
    for (auto &output : *p.model().mutable_description()->mutable_output()) {
        output.mutable_type()->mutable_multiarraytype()->add_shape(1);
        output.mutable_type()->mutable_multiarraytype()->add_shape(32);
    }
    return p.write(parent, name);
}

} // namespace test_support
