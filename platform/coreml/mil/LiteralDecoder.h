#pragma once
#include "platform/coreml/mil/Program.h"
#include "platform/coreml/mil/Tensor.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace platform::coreml::mil {

class BlobFile;
class RawWeights;

// Turns the constants written in a program (inline values and weight-file references) into
// tensors. Weight files stay open until close().
class LiteralDecoder {
public:
    LiteralDecoder(std::filesystem::path folder, std::string fileLabel);

    // The value of `literal`, read by `op` (null outside an operation; used in messages). With
    // `deferred`, integer weights are left in the file and described there instead (the tensor
    // then has its type and shape but no storage).
    Tensor decode(const Literal &literal, const Operation *op,
                  std::shared_ptr<RawWeights> *deferred = nullptr);
    void close();

private:
    Tensor readWeights(const Literal &literal, const Shape &shape, const Operation *op,
                       std::shared_ptr<RawWeights> *deferred);
    [[noreturn]] void fail(const Operation *op, const std::string &message) const;

    std::filesystem::path folder_;
    std::string fileLabel_;
    std::map<std::string, std::shared_ptr<BlobFile>> blobs_;
};

} // namespace platform::coreml::mil
