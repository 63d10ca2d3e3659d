#pragma once
#include "platform/coreml/mil/BlobFile.h"
#include "platform/coreml/mil/DataType.h"
#include "platform/coreml/mil/Tensor.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace platform::coreml::mil {

// Integer weights left in their weight file while loading. Folding a decompression op reads them
// in pieces straight from the file, so no widened copy of a whole weight is ever held.
class RawWeights {
public:
    RawWeights(std::shared_ptr<const BlobFile> file, BlobFile::Extent extent, DataType type, int64_t count)
        : file_(std::move(file)), extent_(extent), type_(type), count_(count) {}

    DataType type() const { return type_; }
    int64_t count() const { return count_; }

    using Piece = std::function<void(int64_t first, const int32_t *values, int64_t n)>;
    // Calls `piece` over consecutive runs of the values, widened to int32, in element order.
    void forEach(const Piece &piece) const;

    // Widens `n` stored values of an integer type (sub-byte types packed from bit 0) to int32.
    static void decode(const uint8_t *data, DataType type, std::size_t n, int32_t *out);
    // Elements per piece: a multiple of 8, so that every piece starts on a whole byte.
    static constexpr std::size_t kPieceElements = std::size_t{1} << 16;

    // While alive, `tensor` (a placeholder with shape and type but no storage) stands for these
    // weights in forEachValue. Bindings are per thread: folding runs on the loading thread.
    static bool isBound(const Tensor &tensor);

    class Binding {
    public:
        Binding(const Tensor &tensor, const RawWeights &raw);
        ~Binding();
        Binding(const Binding &) = delete;
        Binding &operator=(const Binding &) = delete;

    private:
        const Tensor *tensor_;
    };

private:
    std::shared_ptr<const BlobFile> file_;
    BlobFile::Extent extent_;
    DataType type_;
    int64_t count_;
};

// The elements of an operand in order, in pieces: widened from the weight file when the operand is
// bound to RawWeights, else straight from its storage (floats truncated to int32 are never asked
// for: float storage is passed as floats through `floatPiece`).
void forEachValue(const Tensor &tensor, const RawWeights::Piece &intPiece,
                  const std::function<void(int64_t first, const float *values, int64_t n)> &floatPiece);

} // namespace platform::coreml::mil
