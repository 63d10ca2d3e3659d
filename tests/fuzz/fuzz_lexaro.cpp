// Arbitrary bytes through the two sentence drivers of the C interface: the result is NULL or valid
// UTF-8 without a NUL byte, and nothing crashes. The first byte picks the options.
#include "lexaro/Text.h"
#include "lexaro/nemo.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void checkNemoResult(char *result) {
    if (result == nullptr)
        return;
    if (!lexaro::text::isValidUtf8(result))
        std::abort();
    nemo_free_string(result);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const uint8_t options = data[0];
    // A C string stops at the first NUL, so the text is the bytes up to it.
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    checkNemoResult(
        nemo_normalize_sentence_with_options(text.c_str(), options & 1, (options >> 1) & 31, options & 64));
    checkNemoResult(nemo_tn_normalize_sentence(text.c_str()));
    return 0;
}
