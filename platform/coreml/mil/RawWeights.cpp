#include "platform/coreml/mil/RawWeights.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace platform::coreml::mil {

namespace {

std::unordered_map<const Tensor *, const RawWeights *> &bindings() {
    thread_local std::unordered_map<const Tensor *, const RawWeights *> map;
    return map;
}

} // namespace

void RawWeights::decode(const uint8_t *data, DataType type, std::size_t n, int32_t *out) {
    switch (type) {
    case DataType::I8:
        for (std::size_t k = 0; k < n; ++k)
            out[k] = static_cast<int8_t>(data[k]);
        return;
    case DataType::U8:
        for (std::size_t k = 0; k < n; ++k)
            out[k] = data[k];
        return;
    case DataType::I16:
        for (std::size_t k = 0; k < n; ++k) {
            int16_t v;
            std::memcpy(&v, data + 2 * k, 2);
            out[k] = v;
        }
        return;
    case DataType::U16:
        for (std::size_t k = 0; k < n; ++k) {
            uint16_t v;
            std::memcpy(&v, data + 2 * k, 2);
            out[k] = v;
        }
        return;
    case DataType::I32:
        std::memcpy(out, data, n * 4);
        return;
    case DataType::U32:
        for (std::size_t k = 0; k < n; ++k) {
            uint32_t v;
            std::memcpy(&v, data + 4 * k, 4);
            out[k] = static_cast<int32_t>(std::min<uint32_t>(v, 2147483647u));
        }
        return;
    default:
        break;
    }
    const int bits = bitWidth(type);
    for (std::size_t i = 0; i < n; ++i) {
        uint32_t v = 0;
        for (int b = 0; b < bits; ++b) {
            const std::size_t bit = i * static_cast<std::size_t>(bits) + static_cast<std::size_t>(b);
            v |= ((static_cast<uint32_t>(data[bit / 8]) >> (bit % 8)) & 1u) << b;
        }
        out[i] = type == DataType::I4 && (v & 8u) ? static_cast<int32_t>(v) - 16 : static_cast<int32_t>(v);
    }
}

void RawWeights::forEach(const Piece &piece) const {
    const auto n = static_cast<std::size_t>(count_);
    const auto bits = static_cast<std::size_t>(bitWidth(type_));
    std::vector<uint8_t> bytes;
    std::vector<int32_t> values(std::min(n, kPieceElements));
    for (std::size_t first = 0; first < n; first += kPieceElements) {
        const std::size_t m = std::min(kPieceElements, n - first);
        const std::size_t from = first * bits / 8;
        const std::size_t size = first + m == n ? extent_.bytes - from : m * bits / 8;
        bytes.resize(size);
        file_->copy(extent_, from, size, bytes.data());
        decode(bytes.data(), type_, m, values.data());
        piece(static_cast<int64_t>(first), values.data(), static_cast<int64_t>(m));
    }
}

RawWeights::Binding::Binding(const Tensor &tensor, const RawWeights &raw) : tensor_(&tensor) {
    bindings()[tensor_] = &raw;
}

RawWeights::Binding::~Binding() {
    bindings().erase(tensor_);
}

bool RawWeights::isBound(const Tensor &tensor) {
    const auto &map = bindings();
    return !map.empty() && map.count(&tensor) != 0;
}

void forEachValue(const Tensor &tensor, const RawWeights::Piece &intPiece,
                  const std::function<void(int64_t first, const float *values, int64_t n)> &floatPiece) {
    auto &map = bindings();
    if (!map.empty()) {
        if (auto it = map.find(&tensor); it != map.end()) {
            it->second->forEach(intPiece);
            return;
        }
    }
    if (tensor.ints)
        intPiece(0, tensor.i(), tensor.numel());
    else if (tensor.floats)
        floatPiece(0, tensor.f(), tensor.numel());
}

} // namespace platform::coreml::mil
