// The input is a weight file; the first bytes of it also choose what to read from it.
#include "platform/coreml/MLModelError.h"
#include "platform/coreml/mil/BlobFile.h"
#include "tests/fuzz/FuzzScratchFolder.h"

#include <cstdint>
#include <cstring>
#include <string_view>

using platform::coreml::mil::BlobFile;
using platform::coreml::mil::DataType;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    static const harkener_fuzz::ScratchFolder scratch("fuzz-blob");
    const std::filesystem::path path =
        scratch.write("input.bin", std::string_view(reinterpret_cast<const char *>(data), size));
    const DataType types[] = {DataType::F16, DataType::F32, DataType::U8, DataType::I8,  DataType::I4,
                              DataType::U1,  DataType::U3,  DataType::U6, DataType::I32, DataType::U16};
    try {
        BlobFile file(path);
        uint64_t count = 0;
        if (size >= 16)
            std::memcpy(&count, data + 8, 8);
        for (uint64_t offset = 0; offset < size + 128; offset += 64) {
            for (DataType type : types) {
                try {
                    auto view = file.read(offset, type, count % 100000);
                    // Touch every byte the reader vouched for.
                    volatile uint8_t sink = 0;
                    for (std::size_t i = 0; i < view.bytes; ++i)
                        sink = sink ^ view.data[i];
                } catch (const platform::coreml::MLModelError &) {
                }
            }
        }
    } catch (const platform::coreml::MLModelError &) {
    }
    scratch.remove("input.bin");
    return 0;
}
