#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

// Raw DEFLATE streams (RFC 1951): no zlib or gzip wrapper around the compressed blocks.
namespace platform::compression {

class DecompressionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole stream inflated. Bytes after the final block are ignored. Throws DecompressionError with
// the decoder's reason when the data is not a complete raw DEFLATE stream.
std::string inflateRaw(std::string_view compressed);

} // namespace platform::compression
