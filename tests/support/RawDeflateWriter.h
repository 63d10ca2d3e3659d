#pragma once
// Raw DEFLATE (no zlib or gzip wrapper) and gzip members, for fixtures of compressed data files.
#include <zlib.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace test_support {

// windowBits -15 writes raw DEFLATE, 31 a gzip member.
inline std::string deflateWithWindow(std::string_view data, int windowBits) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    out.resize(stream.total_out);
    return out;
}

inline std::string rawDeflate(std::string_view data) {
    return deflateWithWindow(data, -15);
}

inline std::string gzipMember(std::string_view data) {
    return deflateWithWindow(data, 31);
}

} // namespace test_support
