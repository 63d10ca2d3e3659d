#include "CoreMLTestSupport.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/mil/BlobFile.h"

#include <cstring>
#include <fstream>

using namespace platform::coreml;
using namespace platform::coreml::mil;

namespace {

class BlobFileTest : public coremltest::TempDirTest {
protected:
    std::filesystem::path put(const std::vector<uint8_t> &bytes) {
        auto path = dir / "weight.bin";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // A valid file with one fp32 blob of 4 values at record offset 64.
    std::vector<uint8_t> valid() {
        testsupport::ModelFolderBuilder b;
        b.blobLiteral("fp32", {4}, {1, 2, 3, 4});
        return b.weightBytes();
    }
    template <typename T> static void poke(std::vector<uint8_t> &bytes, std::size_t at, T value) {
        std::memcpy(bytes.data() + at, &value, sizeof(T));
    }
    void expectError(const std::vector<uint8_t> &bytes, const std::string &fragment, uint64_t offset = 64,
                     DataType type = DataType::F32, uint64_t count = 4) {
        const auto path = put(bytes);
        try {
            BlobFile file(path);
            file.read(offset, type, count);
            ADD_FAILURE() << "no error for " << fragment;
        } catch (const MLModelError &e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(path.string()), std::string::npos) << what;
            EXPECT_NE(what.find(fragment), std::string::npos) << what;
        }
    }
};

} // namespace

TEST_F(BlobFileTest, ReadsValidBlob) {
    BlobFile file(put(valid()));
    auto view = file.read(64, DataType::F32, 4);
    ASSERT_EQ(view.bytes, 16u);
    float values[4];
    std::memcpy(values, view.data, 16);
    EXPECT_EQ(values[3], 4.0f);
}

TEST_F(BlobFileTest, RejectsDamagedFiles) {
    auto bytes = valid();
    expectError(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20), "truncated header");
    {
        auto b = bytes;
        poke<uint32_t>(b, 4, 1);
        expectError(b, "storage version 1");
    }
    {
        auto b = bytes;
        poke<uint32_t>(b, 64, 0xCAFEBABE);
        expectError(b, "bad sentinel");
    }
    {
        auto b = bytes;
        poke<uint32_t>(b, 68, 99);
        expectError(b, "unknown data type code 99");
    }
    expectError(bytes, "differs from declared fp16", 64, DataType::F16, 4);
    expectError(bytes, "does not hold 5 elements", 64, DataType::F32, 5);
    expectError(bytes, "not 64-byte aligned", 65);
    expectError(bytes, "past the end", 128);
    expectError(bytes, "past the end", UINT64_MAX - 63);
    {
        auto b = bytes;
        poke<uint64_t>(b, 64 + 16, 1u << 30);
        expectError(b, "past the end of the file");
    }
    {
        auto b = bytes;
        poke<uint64_t>(b, 64 + 16, 0);
        expectError(b, "before the end of its record");
    }
    {
        auto b = bytes;
        poke<uint64_t>(b, 64 + 8, UINT64_MAX);
        expectError(b, "past the end of the file");
    }
    expectError(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1), "past the end of the file");
}

TEST_F(BlobFileTest, ChecksSubBytePadding) {
    testsupport::ModelFolderBuilder b;
    b.blobLiteral("uint2", {5}, {0, 3, 2, 1, 3});
    auto bytes = b.weightBytes();
    EXPECT_EQ(bytes[128], 0x6C);
    EXPECT_EQ(bytes[129], 0x03);
    BlobFile ok(put(bytes));
    EXPECT_EQ(ok.read(64, DataType::U2, 5).bytes, 2u);
    expectError(bytes, "does not hold 6 elements", 64, DataType::U2, 6);
    poke<uint64_t>(bytes, 64 + 24, 9);
    expectError(bytes, "padding of 9 bits", 64, DataType::U2, 5);
}

TEST_F(BlobFileTest, MissingFileIsAnIoError) {
    try {
        BlobFile file(dir / "nope.bin");
        ADD_FAILURE();
    } catch (const MLModelError &e) {
        EXPECT_EQ(e.code(), MLModelError::Code::io);
        EXPECT_NE(std::string(e.what()).find("nope.bin"), std::string::npos);
    }
}
