#pragma once
#include <filesystem>
#include <string>

namespace test_support {

// An echoing CAM++ preprocessor: "features" is "waveform" as it arrived, [1, n].
std::filesystem::path writeCampPlusEchoPreprocessor(const std::filesystem::path &folder,
                                                    const std::string &outputName = "features");

// The same echo as an uncompiled package.
std::filesystem::path writeCampPlusEchoPackage(const std::filesystem::path &folder);

// "embedding" [1, 192] = (mean of feats, 1000, 0, ...), in fp32 or fp16: after normalising, the
// first two values show the level the preprocessor passed on.
std::filesystem::path writeCampPlusMeanModel(const std::filesystem::path &folder,
                                             const std::string &dtype = "fp32",
                                             const std::string &outputName = "embedding");

} // namespace test_support
