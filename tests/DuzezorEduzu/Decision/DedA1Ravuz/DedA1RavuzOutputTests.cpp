#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzError.h"

namespace {

using DuzezorEduzu::DedA1RavuzError;
using DuzezorEduzu::DedA1RavuzOutput;

// Two live slots with logits 2 and 1 and model probabilities 0.7 and 0.3; the rest padded.
struct DedA1RavuzOutputSlots {
    std::vector<float> logits = std::vector<float>(32, 0.0f);
    std::vector<float> probabilities = std::vector<float>(32, 0.0f);
    DedA1RavuzOutputSlots() {
        logits[0] = 2.0f;
        logits[1] = 1.0f;
        probabilities[0] = 0.7f;
        probabilities[1] = 0.3f;
    }
};

TEST(DedA1RavuzOutputTest, BadOutputsAreRefusedInCheckOrder) {
    const struct {
        const char *name;
        void (*change)(DedA1RavuzOutputSlots &);
        int optionCount;
        const char *message; // null: accepted
    } cases[] = {
        {"one option", [](DedA1RavuzOutputSlots &) {}, 1, "Unexpected output size"},
        {"33 options", [](DedA1RavuzOutputSlots &) {}, 33, "Unexpected output size"},
        {"short logits", [](DedA1RavuzOutputSlots &s) { s.logits.pop_back(); }, 2, "Unexpected output size"},
        {"NaN in a padded slot",
         [](DedA1RavuzOutputSlots &s) { s.logits[20] = std::numeric_limits<float>::quiet_NaN(); }, 2,
         "Model outputs contain a nonfinite value"},
        {"infinite probability before a range fault",
         [](DedA1RavuzOutputSlots &s) {
             s.probabilities[0] = 2.0f;
             s.probabilities[5] = std::numeric_limits<float>::infinity();
         },
         2, "Model outputs contain a nonfinite value"},
        {"just above one", [](DedA1RavuzOutputSlots &s) { s.probabilities[0] = 1.0000001f; }, 2,
         "Probabilities must be between zero and one"},
        {"below zero", [](DedA1RavuzOutputSlots &s) { s.probabilities[1] = -0.1f; }, 2,
         "Probabilities must be between zero and one"},
        {"mass in a padded slot", [](DedA1RavuzOutputSlots &s) { s.probabilities[2] = 0.000001f; }, 2,
         "Padded options received probability mass in `probabilities`"},
        {"negative zero in a padded slot", [](DedA1RavuzOutputSlots &s) { s.probabilities[31] = -0.0f; }, 2,
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DedA1RavuzOutputSlots slots;
        c.change(slots);
        try {
            DedA1RavuzOutput output(slots.logits, slots.probabilities, c.optionCount);
            EXPECT_EQ(c.message, nullptr);
        } catch (const DedA1RavuzError &error) {
            ASSERT_NE(c.message, nullptr) << error.what();
            EXPECT_TRUE(error == DedA1RavuzError::invalidOutput(c.message)) << error.what();
            EXPECT_EQ(std::string(error.what()), std::string("Invalid DED-A1-RAVUZ output: ") + c.message);
        }
    }
}

TEST(DedA1RavuzOutputTest, TheChoiceComesFromTheSoftmaxOfTheLiveLogits) {
    DedA1RavuzOutputSlots slots;
    // The model's own probabilities disagree; they are only reported.
    slots.probabilities[0] = 0.1f;
    slots.probabilities[1] = 0.9f;
    // A large padded logit must not take part in the softmax.
    slots.logits[7] = 50.0f;
    const DedA1RavuzOutput output(slots.logits, slots.probabilities, 2);
    EXPECT_EQ(output.selectedIndex, 0);
    EXPECT_EQ(output.probabilities, (std::vector<float>{0.7310586f, 0.26894143f}));
    EXPECT_EQ(output.logits, (std::vector<float>{2.0f, 1.0f}));
    EXPECT_EQ(output.rawProbabilities, (std::vector<float>{0.1f, 0.9f}));

    DedA1RavuzOutputSlots tie;
    tie.logits[1] = 2.0f;
    tie.logits[2] = 2.0f;
    tie.probabilities[2] = 0.0f;
    const DedA1RavuzOutput tied(tie.logits, tie.probabilities, 3);
    EXPECT_EQ(tied.selectedIndex, 0);
    EXPECT_EQ(tied.probabilities[0], tied.probabilities[2]);
}

} // namespace
