#pragma once
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/JiebaHmmState.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace DuzezorEduzu {

// The start, transition and emission log-probabilities of the jieba HMM, indexed by JiebaHmmState.
// Stored as 32-bit floats in three files, held widened to double.
struct MandarinJiebaHmmTables {
    class LoadError : public std::runtime_error {
    public:
        enum class Case { truncated, wrongSize };

        static LoadError truncated(std::string name);
        static LoadError wrongSize(std::string name, std::size_t expected, std::size_t actual);

        Case errorCase() const noexcept { return case_; }
        const std::string &name() const noexcept { return name_; }
        std::size_t expected() const noexcept { return expected_; }
        std::size_t actual() const noexcept { return actual_; }

    private:
        LoadError(Case errorCase, std::string name, std::size_t expected, std::size_t actual,
                  const std::string &message);
        Case case_;
        std::string name_;
        std::size_t expected_;
        std::size_t actual_;
    };

    // The three files, in the order they are read.
    struct Blobs {
        std::vector<uint8_t> start;
        std::vector<uint8_t> trans;
        std::vector<uint8_t> emit;
    };

    using Emission = std::array<double, 4>;

    // The emission score of every state for a character `emit` lacks.
    static constexpr double unknownCharLogProb = -3.14e38;

    std::vector<double> start;              // 4 values
    std::vector<std::vector<double>> trans; // trans[from][to], 4 rows of 4
    std::unordered_map<char32_t, Emission> emit;

    // Throws std::invalid_argument unless there are 4 start values and 4 rows of 4.
    MandarinJiebaHmmTables(std::vector<double> start, std::vector<std::vector<double>> trans,
                           std::unordered_map<char32_t, Emission> emit);
    // Throws LoadError for the first blob of the wrong size or the first bad emission record.
    MandarinJiebaHmmTables(std::span<const uint8_t> startData, std::span<const uint8_t> transData,
                           std::span<const uint8_t> emitData);

    // Each file on its own, as the constructor reads it (a fetched copy is checked with these).
    static std::vector<double> parseStart(std::span<const uint8_t> data);
    static std::vector<std::vector<double>> parseTrans(std::span<const uint8_t> data);
    static std::unordered_map<char32_t, Emission> parseEmit(std::span<const uint8_t> data);

    // "jieba_hmm_start.bin", "jieba_hmm_trans.bin", "jieba_hmm_emit.bin", read whole in that order;
    // a file that cannot be read fails with std::filesystem::filesystem_error.
    static MandarinJiebaHmmTables load(const std::filesystem::path &directory);

    // The three files back, values narrowed to float, emission records by ascending code point.
    Blobs encoded() const;
};

} // namespace DuzezorEduzu
