#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace DuzezorEduzu {

namespace ChatterboxAssets {
class RowsOnDemand;
}

// The embedding tables and voice conditioning both Chatterbox families look up on the CPU, read from
// safetensors files beside the models. Failures are ChatterboxError::malformedAsset; read and JSON
// errors pass through unchanged.
class ChatterboxTables {
public:
    // A tensor as row-major floats: every dimension but the last makes the rows.
    struct Table {
        int64_t rows = 0;
        int64_t cols = 0;
        std::vector<float> values; // element (r, c) at r * cols + c; empty when `onDemand` holds the rows
        std::shared_ptr<const ChatterboxAssets::RowsOnDemand> onDemand;

        // A row past the table (a token id or step the table lacks) would be read past its values:
        // std::out_of_range.
        const float *row(int64_t r) const;
    };

    struct Voice {
        Table condEmb;
        std::vector<int32_t> promptTokens;
        Table promptFeat;
        std::vector<float> embedding;
    };

    // The Nano family's two tables; the Nano loader checks their shapes. The 50,276-row text table is
    // converted a row at a time as requests read it.
    struct Nano {
        Table textEmb;
        Table speechEmb;

        static Nano load(const std::filesystem::path &tablesURL);
    };

    // The multilingual model's four tables, checked against its shapes here: a set that passed the check
    // cannot be changed afterwards. Tables of other shapes are malformedAsset("tables dimensions mismatch").
    ChatterboxTables(Table textEmb, Table speechEmb, Table textPos, Table speechPos);

    const Table &textEmb() const { return textEmb_; }
    const Table &speechEmb() const { return speechEmb_; }
    const Table &textPos() const { return textPos_; }
    const Table &speechPos() const { return speechPos_; }

    static ChatterboxTables load(const std::filesystem::path &tablesURL);
    static Voice loadVoice(const std::filesystem::path &voiceURL);
    // The multilingual model's shapes: the tables first, then the voice.
    static void validate(const ChatterboxTables &tables, const Voice &voice);

private:
    Table textEmb_;
    Table speechEmb_;
    Table textPos_;
    Table speechPos_;
};

} // namespace DuzezorEduzu
