// Hostile bytes through the grammar loader's checked path: the gzip member is inflated and the
// OpenFst vector binary inside read with every count, state and label checked. A machine the reader
// accepts must then run over a few short texts without crashing or looping.
//
// The first byte chooses whether the rest is a gzip member or the vector binary itself (which lets
// the fuzzer reach the binary checks without having to get deflate right).
#include "lexaro/fst/Engine.h"
#include "lexaro/fst/LoadGz.h"

#include <fst/vector-fst.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool gzip = (data[0] & 1) != 0;
    const std::string_view member(reinterpret_cast<const char *>(data + 1),
                                  std::min<std::size_t>(size - 1, 64 * 1024));
    std::optional<std::string> inflated;
    if (gzip) {
        inflated = lexaro::fst::inflate_member(member);
        if (!inflated)
            return 0;
    }
    const auto grammar = lexaro::fst::read_vector_binary(inflated ? std::string_view(*inflated) : member);
    if (!grammar)
        return 0;
    if (grammar->Start() < 0 || grammar->Start() >= grammar->NumStates())
        std::abort(); // accepted a machine without a start
    for (const char *text : {"", "1", "ab", "12 3", "\xc3\xa9"})
        if (const auto out = lexaro::fst::engine::apply(*grammar, text); out && out->empty())
            std::abort(); // "writes nothing" is none, never an empty text
    return 0;
}
