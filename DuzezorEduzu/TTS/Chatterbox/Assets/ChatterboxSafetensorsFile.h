#pragma once
#include "DuzezorEduzu/Shared/Files/MappedFile.h"
#include "DuzezorEduzu/TTS/Chatterbox/Assets/ChatterboxTables.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace DuzezorEduzu::ChatterboxAssets {

// A float table's rows converted from the mapped file when each is first read. A text table of tens of
// thousands of rows, of which a request reads a few dozen, then costs nothing to load and holds only the
// rows read. Rows may be read from several threads at once.
class RowsOnDemand {
public:
    // `bytes` points into `file`: rows x cols values, F16 when `halves`, F32 otherwise, at any alignment.
    // std::invalid_argument naming rows or cols when they are negative or the values would run past the file.
    RowsOnDemand(MappedFile file, const uint8_t *bytes, bool halves, int64_t rows, int64_t cols);

    // Row r; std::out_of_range naming r outside the table.
    const float *row(int64_t r) const;

private:
    MappedFile file_; // keeps bytes_ mapped
    const uint8_t *bytes_;
    bool halves_;
    int64_t rows_;
    int64_t cols_;
    std::unique_ptr<std::atomic<const float *>[]> ready_; // null until the row is converted
    std::unique_ptr<std::unique_ptr<float[]>[]> converted_;
    mutable std::mutex converting_;
};

// The Chatterbox view of a safetensors file, over the shared header reader: F32, F16 and I32 tensors
// only, with the family's own messages. Used by the table and voice loaders alone.
class SafetensorsFile {
public:
    struct Entry {
        std::string dtype;
        std::vector<int64_t> shape;
        int64_t begin = 0; // byte range relative to dataStart
        int64_t end = 0;
    };

    explicit SafetensorsFile(const std::filesystem::path &url);

    const Entry &entry(const std::string &name) const;
    std::vector<float> floatValues(const std::string &name) const;
    std::vector<int32_t> int32Values(const std::string &name) const;
    ChatterboxTables::Table table(const std::string &name) const;
    // The same checks as table(), all made here; each row is converted when it is first read.
    ChatterboxTables::Table tableReadOnDemand(const std::string &name) const;

    std::span<const uint8_t> data() const { return file_.bytes(); }
    const std::map<std::string, Entry> &entries() const { return entries_; }
    int64_t dataStart() const { return dataStart_; }

private:
    // A float tensor's bytes, its type and size checked.
    struct FloatBytes {
        const uint8_t *bytes = nullptr;
        std::size_t count = 0;
        bool halves = false;
    };
    FloatBytes floatBytes(const std::string &name) const;
    // rows and cols from the shape, without values.
    ChatterboxTables::Table tableShape(const std::string &name) const;
    void requireCount(const std::string &name, const ChatterboxTables::Table &table, std::size_t count) const;

    // The whole file, mapped: tables run to 100 MB and are widened straight from it.
    MappedFile file_;
    std::map<std::string, Entry> entries_;
    int64_t dataStart_ = 0;
};

} // namespace DuzezorEduzu::ChatterboxAssets
