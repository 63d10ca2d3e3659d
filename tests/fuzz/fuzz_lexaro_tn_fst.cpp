// Arbitrary bytes through grammar normalisation in every language: the result is NULL or valid
// UTF-8, and nothing crashes. The first byte picks the language code.
#include "lexaro/Text.h"
#include "lexaro/nemo.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    static const char *const kTnFstCodes[] = {"en", "de", "es", "fr", "hi", "ja", "zh"};
    if (size == 0)
        return 0;
    const char *code = kTnFstCodes[data[0] % 7];
    // A C string stops at the first NUL, so the text is the bytes up to it.
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    char *result = nemo_tn_fst(text.c_str(), code);
    if (result != nullptr && !lexaro::text::isValidUtf8(result))
        std::abort();
    nemo_free_string(result);
    return 0;
}
