#include "DuzezorEduzu/TTS/Chatterbox/Assets/ChatterboxSafetensorsFile.h"

#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"
#include "DuzezorEduzu/TTS/Shared/SafetensorsHeader.h"
#include "platform/coreml/Float16.h"
#include "platform/sys/LargeBuffer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu::ChatterboxAssets {

namespace {

// The little-endian header length; the file holds at least 8 bytes.
uint64_t chatterboxHeaderLength(const uint8_t *data) {
    uint64_t length = 0;
    for (std::size_t i = 8; i-- > 0;)
        length = (length << 8) | data[i];
    return length;
}

ChatterboxError chatterboxTensorError(const std::string &name, const std::string &problem) {
    return ChatterboxError::malformedAsset("tensor '" + name + "'" + problem);
}

} // namespace

RowsOnDemand::RowsOnDemand(MappedFile file, const uint8_t *bytes, bool halves, int64_t rows, int64_t cols)
    : file_(std::move(file)), bytes_(bytes), halves_(halves), rows_(rows), cols_(cols) {
    if (rows < 0 || cols < 0)
        throw std::invalid_argument("table of rows = " + std::to_string(rows) + ", cols = " + std::to_string(cols) +
                                    ": a count below 0");
    // The rows are read straight from the mapping: all of them must lie inside it.
    const uint8_t *begin = file_.data();
    const uint8_t *end = begin + file_.size();
    if (bytes < begin || bytes > end)
        throw std::invalid_argument("table values outside their file");
    const uint64_t available = static_cast<uint64_t>(end - bytes) / (halves ? 2u : 4u);
    // A row of no values still costs its slot: counted as one value, so no file sizes a huge row list.
    if (static_cast<uint64_t>(rows) > available / std::max<uint64_t>(static_cast<uint64_t>(cols), 1u))
        throw std::invalid_argument("table of rows = " + std::to_string(rows) + ", cols = " + std::to_string(cols) +
                                    " runs past the " + std::to_string(available) + " values of its file");
    ready_ = std::make_unique<std::atomic<const float *>[]>(static_cast<std::size_t>(rows));
    converted_ = std::make_unique<std::unique_ptr<float[]>[]>(static_cast<std::size_t>(rows));
}

const float *RowsOnDemand::row(int64_t r) const {
    if (r < 0 || r >= rows_)
        throw std::out_of_range("table row r = " + std::to_string(r) + " outside its " + std::to_string(rows_) +
                                " rows");
    const auto index = static_cast<std::size_t>(r);
    if (const float *done = ready_[index].load(std::memory_order_acquire))
        return done;
    const std::lock_guard lock(converting_);
    if (const float *done = ready_[index].load(std::memory_order_relaxed))
        return done;
    const auto count = static_cast<std::size_t>(cols_);
    auto values = std::make_unique_for_overwrite<float[]>(count);
    if (halves_)
        platform::coreml::unalignedHalvesToFloat(bytes_ + 2 * index * count, values.get(), count);
    else
        std::memcpy(values.get(), bytes_ + 4 * index * count, 4 * count);
    converted_[index] = std::move(values);
    ready_[index].store(converted_[index].get(), std::memory_order_release);
    return converted_[index].get();
}

SafetensorsFile::SafetensorsFile(const std::filesystem::path &url) {
    file_ = MappedFile::open(url);
    const std::string file = url.filename().string();
    using Kind = SafetensorsHeader::Problem::Kind;
    SafetensorsHeader::ParseOptions options;
    options.objectEntriesOnly = true;
    options.nonNegativeShapes = true;
    auto parsed = SafetensorsHeader::parse(data(), options);
    if (parsed.problem) {
        switch (parsed.problem->kind) {
        case Kind::tooSmall:
            throw ChatterboxError::malformedAsset(file + ": truncated header");
        case Kind::headerTooLong:
        case Kind::headerOverflow:
        case Kind::notAnObject:
            throw ChatterboxError::malformedAsset(file + ": bad JSON header");
        case Kind::jsonParseFailed: {
            // The parser's own error goes to the caller: parse the header again and let it throw.
            const uint8_t *begin = file_.data() + 8;
            const auto reparsed = nlohmann::json::parse(begin, begin + chatterboxHeaderLength(file_.data()));
            (void)reparsed;
            throw ChatterboxError::malformedAsset(file + ": bad JSON header");
        }
        case Kind::malformedEntry:
        case Kind::badShape:
        case Kind::badOffsets:
        case Kind::negativeOffset:
        case Kind::negativeSpan:
        case Kind::overflowsFile:
            throw ChatterboxError::malformedAsset(file + ": entry " + parsed.problem->key);
        }
    }
    dataStart_ = 8 + static_cast<int64_t>(chatterboxHeaderLength(file_.data()));
    for (auto &[name, tensor] : parsed.tensors) {
        const int64_t begin = tensor.byteOffset - dataStart_;
        entries_.insert_or_assign(
            name, Entry{std::move(tensor.dtype), std::move(tensor.shape), begin, begin + tensor.byteCount});
    }
}

const SafetensorsFile::Entry &SafetensorsFile::entry(const std::string &name) const {
    const auto found = entries_.find(name);
    if (found == entries_.end())
        throw ChatterboxError::malformedAsset("missing tensor '" + name + "'");
    return found->second;
}

SafetensorsFile::FloatBytes SafetensorsFile::floatBytes(const std::string &name) const {
    const Entry &tensor = entry(name);
    const auto byteCount = static_cast<std::size_t>(tensor.end - tensor.begin);
    const std::size_t elementSize = tensor.dtype == "F32" ? 4 : 2;
    if (byteCount % elementSize != 0)
        throw chatterboxTensorError(name, ": " + std::to_string(byteCount) + " bytes not " +
                                              std::to_string(elementSize) + "-aligned");
    if (tensor.dtype != "F32" && tensor.dtype != "F16")
        throw chatterboxTensorError(name, ": unsupported dtype " + tensor.dtype);
    return {file_.data() + dataStart_ + tensor.begin, byteCount / elementSize, tensor.dtype == "F16"};
}

std::vector<float> SafetensorsFile::floatValues(const std::string &name) const {
    const auto [bytes, count, halves] = floatBytes(name);
    std::vector<float> values;
    if (!halves)
        platform::sys::appendInPrefaultedBlocks(values, count,
                                                [&](float *into, std::size_t first, std::size_t n) {
                                                    std::memcpy(into, bytes + 4 * first, 4 * n);
                                                });
    else
        platform::sys::appendInPrefaultedBlocks(
            values, count, [&](float *into, std::size_t first, std::size_t n) {
                platform::coreml::unalignedHalvesToFloat(bytes + 2 * first, into, n);
            });
    return values;
}

std::vector<int32_t> SafetensorsFile::int32Values(const std::string &name) const {
    const Entry &tensor = entry(name);
    if (tensor.dtype != "I32")
        throw chatterboxTensorError(name, ": expected I32, got " + tensor.dtype);
    const auto byteCount = static_cast<std::size_t>(tensor.end - tensor.begin);
    if (byteCount % 4 != 0)
        throw chatterboxTensorError(name, ": " + std::to_string(byteCount) + " bytes not 4-aligned");
    std::vector<int32_t> values(byteCount / 4);
    if (byteCount > 0)
        std::memcpy(values.data(), file_.data() + dataStart_ + tensor.begin, byteCount);
    return values;
}

ChatterboxTables::Table SafetensorsFile::tableShape(const std::string &name) const {
    const Entry &tensor = entry(name);
    ChatterboxTables::Table table;
    table.cols = tensor.shape.empty() ? 1 : tensor.shape.back();
    table.rows = 1;
    int64_t total = 0;
    bool overflow = false;
    for (std::size_t d = 0; d + 1 < tensor.shape.size(); ++d)
        overflow = overflow || __builtin_mul_overflow(table.rows, tensor.shape[d], &table.rows);
    overflow = overflow || __builtin_mul_overflow(table.rows, table.cols, &total);
    if (overflow)
        throw chatterboxTensorError(name, ": shape overflow");
    return table;
}

void SafetensorsFile::requireCount(const std::string &name, const ChatterboxTables::Table &table,
                                   std::size_t count) const {
    if (static_cast<uint64_t>(table.rows) * static_cast<uint64_t>(table.cols) != count)
        throw chatterboxTensorError(name, " shape/data mismatch");
}

ChatterboxTables::Table SafetensorsFile::table(const std::string &name) const {
    ChatterboxTables::Table table = tableShape(name);
    table.values = floatValues(name);
    requireCount(name, table, table.values.size());
    return table;
}

ChatterboxTables::Table SafetensorsFile::tableReadOnDemand(const std::string &name) const {
    ChatterboxTables::Table table = tableShape(name);
    const auto [bytes, count, halves] = floatBytes(name);
    requireCount(name, table, count);
    if (table.rows > 0 && table.cols > 0)
        table.onDemand = std::make_shared<const RowsOnDemand>(file_, bytes, halves, table.rows, table.cols);
    return table;
}

} // namespace DuzezorEduzu::ChatterboxAssets
