// Any byte string must parse or fail with MLModelError; nothing else may escape.
#include "platform/coreml/MLModelError.h"
#include "platform/coreml/mil/Parser.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    try {
        platform::coreml::mil::parseProgram(std::string_view(reinterpret_cast<const char *>(data), size),
                                            "fuzz.mil");
    } catch (const platform::coreml::MLModelError &) {
    }
    return 0;
}
