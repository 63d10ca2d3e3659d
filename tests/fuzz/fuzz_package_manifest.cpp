// The input is the Manifest.json of a package whose model and weight files are valid; the package
// is compiled as the runtime compiles one.
#include "FuzzModelRun.h"
#include "tests/support/PackageBuilder.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;
namespace milformat = coreml_format::mil;

const fs::path &manifestPackage() {
    static const fs::path made = [] {
        coremltest::PackageBuilder p("CoreML8", 9);
        p.input("x", milformat::FLOAT16, {1, 3});
        p.op("relu", {{"x", "x"}}, {"y", milformat::FLOAT16, {1, 3}});
        p.output("y");
        return p.write(fuzzmodel::privateFolder("fuzz-package-manifest"), "Fuzz");
    }();
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    using namespace platform::coreml;
    const fs::path &package = manifestPackage();
    fuzzmodel::writeBytes(package / "Manifest.json", data, std::min<std::size_t>(size, 1 << 16));
    try {
        const fs::path compiled = MLModel::compileModel(package, package.parent_path() / "compiled");
        fuzzmodel::predictOnce(*MLModel::load(compiled), false);
    } catch (const MLModelError &) {
    } catch (const MLUnsupportedModelError &) {
    }
    return 0;
}
