#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/InterruptionTable.h"

namespace test_support {

// Every row of a family's table: a stop before each step, a stop at and a failure of each model call
// the uninterrupted run makes. A row passes when the caller, going on after it, ends with the
// uninterrupted result, or when the family refuses to go on with an error that says to reset().
// `takesStop` false: the family's calls take no stop, so only the failure rows are run.
inline void expectEveryInterruptionKeepsTheStream(const std::function<InterruptionScript()> &subject,
                                                  bool takesStop = true) {
    const auto reference = InterruptionRunner::reference(subject);
    ASSERT_GT(reference.modelCalls, 0) << "the script runs no model";
    const auto rows = InterruptionRunner::rows(reference, takesStop);
    std::printf("interruption table: %zu rows over %d steps and %d model calls\n", rows.size(), reference.steps,
                reference.modelCalls);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label() + " of " + std::to_string(reference.modelCalls));
        const auto outcome = InterruptionRunner::run(subject, row);
        EXPECT_TRUE(outcome.fired);
        if (outcome.refused)
            EXPECT_NE(outcome.refusal.find("reset()"), std::string::npos)
                << "refused without saying how to go on: " << outcome.refusal;
        else
            EXPECT_EQ(outcome.result, reference.result) << "the result differs from the uninterrupted run";
    }
}

} // namespace test_support
