// The replay's reader reads what a file holds, whatever its header announces.
#include "harkener-speech/Meetings/ReplaySamples.h"
#include "tests/support/FolderMutation.h"
#include "tests/support/KillRounds.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

void replayPutBigEndian(std::vector<uint8_t> &bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// A Sun audio file of 32-bit float mono samples at 16 kHz whose header announces `announcedBytes` of
// data, followed by the samples it really holds.
std::vector<uint8_t> replayAuFile(const std::vector<float> &samples, uint32_t announcedBytes) {
    std::vector<uint8_t> bytes;
    for (const uint32_t word : {0x2e736e64u, 24u, announcedBytes, 6u, 16000u, 1u})
        replayPutBigEndian(bytes, word);
    for (const float sample : samples)
        replayPutBigEndian(bytes, std::bit_cast<uint32_t>(sample));
    return bytes;
}

// A header announcing half a billion frames made the reader reserve 2 GB before its first read: under an
// address-space limit the replay failed with bad_alloc instead of reading the 1600 samples there are.
TEST(ReplaySamplesTest, AHeaderAnnouncingFarMoreFramesThanTheFileHoldsReadsWhatItHolds) {
#if defined(HARKENER_SANITIZED_BUILD)
    GTEST_SKIP() << "the sanitizers reserve address space: the limit would refuse every child";
#endif
    if (test_support::rerunKillTestInFreshProcess())
        return;
    test_support::TempFolder temp("replay-samples");
    std::vector<float> samples(1600);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(i % 100) / 200.0f;
    const std::string path = (temp.path() / "long.au").string();
    {
        const auto bytes = replayAuFile(samples, 0x7ffffff0u);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const auto outcome = test_support::runLimited(
        [&] {
            const std::vector<float> read = harkener::replayReaderSamples(path);
            return std::to_string(read.size()) + (read == samples ? " equal" : " different");
        },
        std::size_t{512} << 20, std::chrono::seconds(20));
    EXPECT_EQ(outcome.kind, test_support::LimitedOutcome::Kind::result) << outcome.describe();
    EXPECT_EQ(outcome.text, "1600 equal");
}

} // namespace
