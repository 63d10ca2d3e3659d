#include "platform/coreml/mil/LiteralDecoder.h"

#include "platform/coreml/Float16.h"
#include "platform/coreml/MLModelError.h"
#include "platform/coreml/mil/BlobFile.h"
#include "platform/coreml/mil/Classifier.h"
#include "platform/coreml/mil/ParallelFor.h"
#include "platform/coreml/mil/RawWeights.h"

#include "platform/sys/LargeBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform::coreml::mil {

namespace fs = std::filesystem;

namespace {

// Widens `m` stored values of a weight's piece into floats (`f`) or int32 (`out`).
void convertChunk(const uint8_t *data, DataType type, std::size_t m, float *f, int32_t *out) {
    switch (type) {
    case DataType::F16:
        halfToFloat(reinterpret_cast<const uint16_t *>(data), f, m);
        return;
    case DataType::BF16:
        for (std::size_t k = 0; k < m; ++k) {
            uint16_t h;
            std::memcpy(&h, data + 2 * k, 2);
            const uint32_t word = static_cast<uint32_t>(h) << 16;
            std::memcpy(f + k, &word, 4);
        }
        return;
    default:
        RawWeights::decode(data, type, m, out);
    }
}

} // namespace

LiteralDecoder::LiteralDecoder(fs::path folder, std::string fileLabel)
    : folder_(std::move(folder)), fileLabel_(std::move(fileLabel)) {}

void LiteralDecoder::close() {
    blobs_.clear();
}

void LiteralDecoder::fail(const Operation *op, const std::string &message) const {
    throw MLModelError(MLModelError::Code::io,
                       fileLabel_ + ":" + std::to_string(op ? op->line : 0) + ": " +
                           (op ? "operation " + op->type + " \"" + op->label() + "\": " : "") + message);
}

Tensor LiteralDecoder::decode(const Literal &literal, const Operation *op,
                              std::shared_ptr<RawWeights> *deferred) {
    if (literal.type.kind == ValueType::Kind::List && op && op->type == "classify")
        return classListTensor(literal);
    if (literal.type.kind != ValueType::Kind::Tensor)
        fail(op, "value of type " + describe(literal.type) + " is not a tensor");
    const DataType type = literal.type.dataType;
    Shape shape;
    for (int64_t d : literal.type.dims) {
        if (d < 0)
            fail(op, "constant with an unknown dimension");
        shape.push_back(d);
    }
    const int64_t count = elementCount(shape);
    if (type == DataType::String) {
        Tensor t = Tensor::make(type, shape);
        *t.strings = literal.strings;
        return t;
    }
    if (type == DataType::I64 || type == DataType::U64 || type == DataType::F64 || type == DataType::Bool ||
        !literal.isBlob) {
        if (literal.isBlob)
            fail(op, "type " + dataTypeName(type) + " cannot be stored in a weight file");
        Tensor t = Tensor::make(type, shape);
        if (static_cast<int64_t>(literal.numbers.size()) != count)
            fail(op, "literal has the wrong number of values");
        for (int64_t k = 0; k < count; ++k) {
            const double v = literal.numbers[static_cast<std::size_t>(k)];
            if (t.floats)
                t.floats[static_cast<std::size_t>(k)] = static_cast<float>(v);
            else
                t.ints[static_cast<std::size_t>(k)] = saturateToInt32(v);
        }
        if (type == DataType::F16)
            roundToHalfPrecision(t.floats.get(), static_cast<std::size_t>(count));
        return t;
    }
    return readWeights(literal, shape, op, deferred);
}

Tensor LiteralDecoder::readWeights(const Literal &literal, const Shape &shape, const Operation *op,
                                   std::shared_ptr<RawWeights> *deferred) {
    const DataType type = literal.type.dataType;
    const int64_t count = elementCount(shape);
    // A weight-file reference: only paths inside the model folder.
    const std::string prefix = "@model_path/";
    if (literal.blobPath.rfind(prefix, 0) != 0)
        fail(op, "weight path \"" + literal.blobPath + "\" is not inside the model");
    const fs::path relative = fs::path(literal.blobPath.substr(prefix.size())).lexically_normal();
    if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") {
        fail(op, "weight path \"" + literal.blobPath + "\" leaves the model folder");
    }
    auto &blob = blobs_[relative.string()];
    BlobFile::Extent extent;
    try {
        if (!blob)
            blob = std::make_shared<BlobFile>(folder_ / relative);
        extent = blob->locate(literal.blobOffset, type, static_cast<uint64_t>(count));
    } catch (const MLModelError &error) {
        // The weight file is named by the reader; the declaration it cannot serve is this op's.
        fail(op, error.what());
    }
    Tensor t;
    t.dataType = type;
    t.shape = shape;
    const auto n = static_cast<std::size_t>(count);
    const bool floating = type == DataType::F32 || type == DataType::F16 || type == DataType::BF16;
    if (!floating && type != DataType::I8 && type != DataType::U8 && type != DataType::I16 &&
        type != DataType::U16 && type != DataType::I32 && type != DataType::U32 && !isSubByte(type))
        fail(op, "type " + dataTypeName(type) + " is not supported in a weight file");
    if (!floating && deferred) {
        // Integer weights stay in the file until we know whether a decompression op reads them.
        *deferred = std::make_shared<RawWeights>(blob, extent, type, count);
        return t;
    }
    if (floating)
        t.floats = std::shared_ptr<float[]>(static_cast<float *>(platform::sys::allocateLargeBuffer(n * 4)),
                                            [](float *p) { std::free(p); });
    else
        t.ints = std::make_shared_for_overwrite<int32_t[]>(std::max<std::size_t>(n, 1));
    // Copied, not mapped: a weight file rewritten in place later must not fault a running model.
    // The data passes through a small buffer per thread, so only the converted form is ever held
    // whole. Pieces go to the compute pool: a large weight's widening and the first touch of its
    // fresh pages are worth sharing out.
    const int bits = bitWidth(type);
    constexpr int64_t kChunkElements = RawWeights::kPieceElements;
    const int64_t chunks = (count + kChunkElements - 1) / kChunkElements;
    const BlobFile &file = *blob;
    parallelRanges(chunks, kChunkElements, [&](int64_t firstChunk, int64_t endChunk) {
        std::vector<uint8_t> chunk;
        for (int64_t c = firstChunk; c < endChunk; ++c) {
            const auto first = static_cast<std::size_t>(c * kChunkElements);
            const std::size_t m = std::min<std::size_t>(kChunkElements, n - first);
            const std::size_t from = first * static_cast<std::size_t>(bits) / 8;
            const std::size_t bytes =
                first + m == n ? extent.bytes - from : m * static_cast<std::size_t>(bits) / 8;
            if (type == DataType::F32) {
                file.copy(extent, from, bytes, t.floats.get() + first);
                continue;
            }
            chunk.resize(bytes);
            file.copy(extent, from, bytes, chunk.data());
            convertChunk(chunk.data(), type, m, floating ? t.floats.get() + first : nullptr,
                         floating ? nullptr : t.ints.get() + first);
        }
    });
    return t;
}

} // namespace platform::coreml::mil
