#include "platform/compression/RawDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace platform::compression {

std::string inflateRaw(std::string_view compressed) {
    z_stream stream{};
    // A negative window size selects raw DEFLATE: neither a zlib nor a gzip header is expected.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        throw DecompressionError(stream.msg ? stream.msg : "cannot start the decoder");

    std::string out;
    // Text lexicons inflate to a few times their size; growing from there keeps copies rare.
    out.resize(std::max<std::size_t>(compressed.size() * 4, 4096));
    std::size_t produced = 0;
    std::size_t consumed = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (produced == out.size())
            out.resize(out.size() * 2);
        const std::size_t inChunk = std::min<std::size_t>(compressed.size() - consumed, UINT_MAX);
        const std::size_t outChunk = std::min<std::size_t>(out.size() - produced, UINT_MAX);
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.data() + consumed));
        stream.avail_in = static_cast<uInt>(inChunk);
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + produced);
        stream.avail_out = static_cast<uInt>(outChunk);
        status = inflate(&stream, Z_NO_FLUSH);
        consumed += inChunk - stream.avail_in;
        produced += outChunk - stream.avail_out;
        if (status == Z_STREAM_END)
            break;
        if (status == Z_BUF_ERROR && consumed == compressed.size() && produced < out.size()) {
            inflateEnd(&stream);
            throw DecompressionError("truncated stream");
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            const std::string reason =
                stream.msg ? stream.msg : "corrupt stream (zlib status " + std::to_string(status) + ")";
            inflateEnd(&stream);
            throw DecompressionError(reason);
        }
    }
    inflateEnd(&stream);
    out.resize(produced);
    return out;
}

} // namespace platform::compression
