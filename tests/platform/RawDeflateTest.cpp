#include "platform/compression/RawDeflate.h"
#include "tests/support/RawDeflateWriter.h"

#include <gtest/gtest.h>

namespace {

using platform::compression::DecompressionError;
using platform::compression::inflateRaw;

TEST(RawDeflateTest, InflatesWhatRawDeflateWrote) {
    std::string large;
    for (int i = 0; i < 200000; ++i)
        large += "line " + std::to_string(i * 7919 % 1000) + "\t\xC9\x99\n";
    for (const std::string &data : {std::string(), std::string("x"), large})
        EXPECT_EQ(inflateRaw(test_support::rawDeflate(data)), data) << data.size();
}

TEST(RawDeflateTest, RefusesWrappedTruncatedAndForeignData) {
    const std::string data(5000, 'a');
    const std::string raw = test_support::rawDeflate(data);
    const std::string cases[] = {
        test_support::gzipMember(data),  // a gzip header is not a DEFLATE block
        raw.substr(0, raw.size() / 2),   // cut short
        std::string(),                   // nothing at all
        std::string("\xFF\xFF\xFF\xFF"), // reserved block type
    };
    for (const std::string &bytes : cases) {
        try {
            inflateRaw(bytes);
            ADD_FAILURE() << "accepted " << bytes.size() << " bytes";
        } catch (const DecompressionError &error) {
            EXPECT_STRNE(error.what(), "");
        }
    }
}

} // namespace
