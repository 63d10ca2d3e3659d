#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <vector>

namespace harkener {

// Input levels made up from the test file while a test-mode dictation records: one peak and one
// level per complete 160-sample frame, handed out five frames per tick, round and round.
class TestLevels {
public:
    static constexpr std::size_t frameSamples = 160;
    static constexpr std::size_t framesPerTick = 5;

    // None when the file cannot be read or holds fewer than 160 samples.
    static std::optional<TestLevels> read(const std::filesystem::path &file);
    static std::optional<TestLevels> fromSamples(std::span<const float> samples);

    std::size_t frameCount() const { return peaks_.size(); }
    // The next `levels` event's fields: "level" of the fifth frame, "peaks" of all five, four decimals.
    nlohmann::json nextTick();

private:
    std::vector<float> peaks_, levels_;
    std::size_t cursor_ = 0;
};

} // namespace harkener
