#include "lexaro/fst/compiler/MemberWriter.h"

#include <zlib.h>

#include <sstream>
#include <stdexcept>

namespace lexaro::fst::compiler {

namespace {

constexpr uLong kMemberModificationTime = 1767225600; // 2026-01-01, the same in every build
constexpr int kMemberOsUnix = 3;
constexpr int kMemberLevel = 6;

} // namespace

std::string vectorBinary(const Fst &f) {
    std::ostringstream out(std::ios::binary);
    // Settled before writing, so the loader takes them from the header instead of searching the machine.
    f.Properties(::fst::kFstProperties, true);
    ::fst::FstWriteOptions options("lexaro-grammars", true, false, false, false);
    if (!f.Write(out, options))
        throw std::runtime_error("cannot write a vector FST");
    return out.str();
}

std::string gzipMember(std::string_view name, std::string_view bytes) {
    z_stream stream{};
    if (deflateInit2(&stream, kMemberLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string fileName(name);
    gz_header header{};
    header.time = kMemberModificationTime;
    header.os = kMemberOsUnix;
    header.name = reinterpret_cast<Bytef *>(fileName.data());
    if (deflateSetHeader(&stream, &header) != Z_OK) {
        deflateEnd(&stream);
        throw std::runtime_error("deflateSetHeader failed");
    }
    std::string out(deflateBound(&stream, bytes.size()) + fileName.size() + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish the member " + fileName);
    return out;
}

} // namespace lexaro::fst::compiler
