// The input is the protobuf model file of a package whose manifest and weight file are valid. The
// package is compiled as the runtime compiles one (which loads every function), then loaded and
// run once.
#include "FuzzModelRun.h"
#include "tests/support/PackageBuilder.h"

#include <filesystem>
#include <google/protobuf/stubs/logging.h>

namespace {

namespace fs = std::filesystem;
using coremltest::PackageBuilder;
namespace milformat = coreml_format::mil;

struct FuzzPackage {
    fs::path package;
    fs::path modelFile;
    fs::path compiled;
};

// A package with weights, so references into its weight file can resolve.
const FuzzPackage &fuzzPackage() {
    static const FuzzPackage made = [] {
        // The parser logs every bad string it meets; the failed parse is what counts.
        google::protobuf::SetLogHandler(nullptr);
        const fs::path &folder = fuzzmodel::privateFolder("fuzz-model-package");
        PackageBuilder p("CoreML7", 8);
        p.input("x", milformat::FLOAT32, {1, 4});
        std::vector<double> weights(12);
        for (std::size_t i = 0; i < weights.size(); ++i)
            weights[i] = 0.25 * static_cast<double>(i);
        const std::string w = p.constant("w", milformat::FLOAT32, {3, 4}, weights);
        p.op("linear", {{"x", "x"}, {"weight", w}}, {"y", milformat::FLOAT32, {1, 3}});
        p.output("y");
        FuzzPackage out;
        out.package = p.write(folder, "Fuzz");
        out.modelFile = out.package / "Data" / "com.apple.CoreML" / "model.mlmodel";
        out.compiled = folder / "compiled";
        return out;
    }();
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    using namespace platform::coreml;
    const FuzzPackage &package = fuzzPackage();
    fuzzmodel::writeBytes(package.modelFile, data, std::min<std::size_t>(size, 1 << 16));
    try {
        const fs::path compiled = MLModel::compileModel(package.package, package.compiled);
        auto model = MLModel::load(compiled);
        fuzzmodel::predictOnce(*model, size % 2 == 1);
    } catch (const MLModelError &) {
    } catch (const MLUnsupportedModelError &) {
    }
    return 0;
}
