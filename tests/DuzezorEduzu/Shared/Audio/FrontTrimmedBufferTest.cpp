#include "DuzezorEduzu/Shared/Audio/FrontTrimmedBuffer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using DuzezorEduzu::FrontTrimmedBuffer;

// Random appends and drops, some larger than what is kept, against a vector erased from its front.
TEST(FrontTrimmedBuffer, KeepsWhatAVectorErasedFromItsFrontKeeps) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 random(seed);
        FrontTrimmedBuffer<int> buffer;
        std::vector<int> plain;
        int next = 0;
        for (int step = 0; step < 60; ++step) {
            switch (random() % 4) {
            case 0:
            case 1: {
                std::vector<int> more(random() % 50);
                for (int &value : more)
                    value = next++;
                buffer.append(more);
                plain.insert(plain.end(), more.begin(), more.end());
                break;
            }
            case 2: {
                const std::size_t count = random() % 40;
                buffer.dropFront(count);
                plain.erase(plain.begin(),
                            plain.begin() + static_cast<std::ptrdiff_t>(std::min(count, plain.size())));
                break;
            }
            default: {
                const std::size_t count = random() % 3;
                buffer.appendCopies(count, -1);
                plain.insert(plain.end(), count, -1);
            }
            }
            ASSERT_EQ(buffer.copy(), plain) << "seed " << seed << " step " << step;
            ASSERT_EQ(buffer.size(), plain.size()) << "seed " << seed;
            if (!plain.empty()) {
                ASSERT_EQ(buffer[0], plain[0]) << "seed " << seed;
                ASSERT_EQ(buffer.back(), plain.back()) << "seed " << seed;
                ASSERT_EQ(*buffer.data(), plain.front()) << "seed " << seed;
            }
        }
        buffer.clear();
        EXPECT_TRUE(buffer.empty());
        EXPECT_TRUE(buffer.view().empty());
    }
}

} // namespace
