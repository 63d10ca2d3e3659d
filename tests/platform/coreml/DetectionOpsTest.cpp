// non_maximum_suppression in both layouts: greedy order, IoU suppression, score threshold, padding.
#include "CoreMLTestSupport.h"

using namespace coremltest;
using testsupport::ModelFolderBuilder;

namespace {

class DetectionOpsTest : public TempDirTest {};

// (cx, cy, w, h) and two class scores per box.
const std::vector<std::vector<double>> kBoxes{{0, 0, 2, 2}, {0.1, 0, 2, 2}, {5, 5, 2, 2}, {5.2, 5, 2, 2}};
const std::vector<std::vector<double>> kScores{{0.9, 0.1}, {0.8, 0.0}, {0.2, 0.7}, {0.05, 0.1}};

} // namespace

TEST_F(DetectionOpsTest, NonMaximumSuppressionBothLayouts) {
    // ios15: [1, B, 4] boxes; box 1 overlaps box 0, box 3 scores below the threshold.
    {
        std::vector<double> boxes, scores;
        for (std::size_t i = 0; i < 4; ++i) {
            boxes.insert(boxes.end(), kBoxes[i].begin(), kBoxes[i].end());
            scores.insert(scores.end(), kScores[i].begin(), kScores[i].end());
        }
        ModelFolderBuilder m("ios15");
        m.input("x", "fp32", {1});
        m.op("non_maximum_suppression",
             {{"boxes", m.constant("b", "fp32", {1, 4, 4}, boxes)},
              {"scores", m.constant("s", "fp32", {1, 4, 2}, scores)},
              {"iou_threshold", m.constFloat("iou", "fp32", 0.5)},
              {"score_threshold", m.constFloat("st", "fp32", 0.15)},
              {"max_boxes", m.constInt("mb", 3)}},
             std::vector<ModelFolderBuilder::Var>{{"ob", "fp32", {1, 3, 4}},
                                                  {"os", "fp32", {1, 3, 2}},
                                                  {"oi", "int32", {1, 3}},
                                                  {"oc", "int32", {1}}});
        m.op("add", {{"x", "x"}, {"y", "ob"}}, {"keep", "fp32", {1, 3, 4}}); // not folded away
        for (const char *o : {"keep", "os", "oi", "oc"})
            m.output(o);
        auto r = runModel(m, dir, {{"x", makeArray({1}, {0})}});
        EXPECT_EQ(r.at("oi")->toFloatVector(), (std::vector<float>{0, 2, -1}));
        EXPECT_EQ(r.at("oc")->toFloatVector(), std::vector<float>{2});
        expectNear(r.at("keep")->toFloatVector(), {0, 0, 2, 2, 5, 5, 2, 2, 0, 0, 0, 0}, 0);
        expectNear(r.at("os")->toFloatVector(), {0.9f, 0.1f, 0.2f, 0.7f, 0, 0}, 1e-7f);
    }
    // ios17: [1, 4, B] boxes, no score threshold, per-class suppression, one box kept at most.
    for (int64_t maxBoxes : {1, 4}) {
        SCOPED_TRACE(maxBoxes);
        std::vector<double> boxes, scores;
        for (std::size_t c = 0; c < 4; ++c)
            for (std::size_t i = 0; i < 4; ++i)
                boxes.push_back(kBoxes[i][c]);
        for (std::size_t k = 0; k < 2; ++k)
            for (std::size_t i = 0; i < 4; ++i)
                scores.push_back(kScores[i][k]);
        ModelFolderBuilder m("ios17");
        m.input("x", "fp32", {1});
        m.op("non_maximum_suppression",
             {{"boxes", m.constant("b", "fp32", {1, 4, 4}, boxes)},
              {"scores", m.constant("s", "fp32", {1, 2, 4}, scores)},
              {"iou_threshold", m.constFloat("iou", "fp32", 0.5)},
              {"max_boxes", m.constInt("mb", maxBoxes)},
              {"per_class_suppression", m.constBool("pc", true)}},
             std::vector<ModelFolderBuilder::Var>{{"ob", "fp32", {1, 4, maxBoxes}},
                                                  {"os", "fp32", {1, 2, maxBoxes}},
                                                  {"oi", "int32", {1, maxBoxes}}});
        m.output("oi");
        auto r = runModel(m, dir, {{"x", makeArray({1}, {0})}});
        EXPECT_EQ(r.at("oi")->toFloatVector(),
                  maxBoxes == 1 ? std::vector<float>{0} : (std::vector<float>{0, 2, -1, -1}));
    }
}
