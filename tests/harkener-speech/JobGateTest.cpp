// The job gate under both of its sides at once.
#include "harkener-speech/JobGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

namespace {

TEST(JobGate, EachSideTakesItOnlyWhileTheOtherDoesNotHoldIt) {
    harkener::JobGate gate;
    EXPECT_TRUE(gate.tryTakeHelper());
    EXPECT_TRUE(gate.tryTakeHelper()) << "the service's own side may take it again";
    EXPECT_FALSE(gate.tryTakeDictation());
    EXPECT_FALSE(gate.dictation()) << "a refused side leaves its flag down";
    gate.setHelper(false);
    EXPECT_TRUE(gate.tryTakeDictation());
    EXPECT_FALSE(gate.tryTakeHelper());
    EXPECT_FALSE(gate.helper());
    gate.setDictation(false);
    EXPECT_TRUE(gate.tryTakeHelper());
}

// Both sides try in the same instant, round after round: at most one may win each round.
TEST(JobGate, TwoSidesRacingNeverBothHoldIt) {
    harkener::JobGate gate;
    constexpr int rounds = 20000;
    std::atomic<int> helperWins{0}, dictationWins{0}, bothWon{0};
    std::atomic<bool> helperHolds{false}, dictationHolds{false};
    std::barrier sync(2);
    const auto side = [&](bool helperSide) {
        for (int round = 0; round < rounds; ++round) {
            sync.arrive_and_wait();
            const bool won = helperSide ? gate.tryTakeHelper() : gate.tryTakeDictation();
            if (won) {
                (helperSide ? helperHolds : dictationHolds) = true;
                if ((helperSide ? dictationHolds : helperHolds).load())
                    ++bothWon;
                ++(helperSide ? helperWins : dictationWins);
            }
            sync.arrive_and_wait();
            if (won) {
                (helperSide ? helperHolds : dictationHolds) = false;
                helperSide ? gate.setHelper(false) : gate.setDictation(false);
            }
        }
    };
    std::thread helper(side, true);
    side(false);
    helper.join();
    EXPECT_EQ(bothWon.load(), 0);
    EXPECT_EQ(helperWins + dictationWins, rounds) << "one side wins every round";
}

} // namespace
