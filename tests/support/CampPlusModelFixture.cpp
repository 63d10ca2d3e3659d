#include "tests/support/CampPlusModelFixture.h"

#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/PackageBuilder.h"

#include <vector>

namespace test_support {

namespace fs = std::filesystem;

fs::path writeCampPlusEchoPreprocessor(const fs::path &folder, const std::string &outputName) {
    testsupport::ModelFolderBuilder b("ios17");
    b.input("waveform", "fp32", {1, -1});
    b.flexibleRange("waveform", {{1, 1}, {1, 1000000}});
    b.op("mul", {{"x", "waveform"}, {"y", b.constFloat("same", "fp32", 1.0)}}, {outputName, "fp32", {1, -1}});
    b.output(outputName);
    return b.write(folder, "CamPlusPreprocessor");
}

fs::path writeCampPlusEchoPackage(const fs::path &folder) {
    namespace mf = coremltest::milformat;
    coremltest::PackageBuilder p("CoreML7", 8);
    p.input("waveform", mf::FLOAT32, {1, -1});
    p.inputRange("waveform", {{1, 1}, {1, 1000000}});
    p.constant("same", mf::FLOAT32, {}, {1.0});
    p.op("mul", {{"x", "waveform"}, {"y", "same"}}, {"features", mf::FLOAT32, {1, -1}});
    p.output("features");
    return p.write(folder, "CamPlusPreprocessor");
}

fs::path writeCampPlusMeanModel(const fs::path &folder, const std::string &dtype,
                                const std::string &outputName) {
    testsupport::ModelFolderBuilder b("ios17");
    b.input("feats", "fp32", {1, -1});
    b.flexibleRange("feats", {{1, 1}, {1, 1000000}});
    b.op("reduce_mean",
         {{"x", "feats"},
          {"axes", b.constInts("mean_axes", {1})},
          {"keep_dims", b.constBool("mean_keep", true)}},
         {"level", "fp32", {1, 1}});
    std::vector<double> rest(191, 0.0);
    rest[0] = 1000.0;
    b.op("concat",
         {{"values", "(level, " + b.constant("rest", "fp32", {1, 191}, rest) + ")"},
          {"axis", b.constInt("joined_axis", 1)},
          {"interleave", b.constBool("joined_interleave", false)}},
         {dtype == "fp32" ? outputName : "joined", "fp32", {1, 192}});
    if (dtype != "fp32")
        b.op("cast", {{"x", "joined"}, {"dtype", b.constString("to", dtype)}}, {outputName, dtype, {1, 192}});
    b.output(outputName);
    return b.write(folder, "CamPlusPlus");
}

} // namespace test_support
