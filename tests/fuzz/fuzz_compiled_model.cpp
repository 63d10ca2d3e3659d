// Loads a compiled model folder whose program and weights are valid and runs it once. The first
// byte picks the file the rest of the input replaces: metadata.json (even), or coremldata.bin
// (odd), either as given or (bit 1 set) as the model description the container carries.
#include "FuzzModelRun.h"
#include "platform/coreml/package/ModelFormat.pb.h"
#include "tests/support/ModelFolderBuilder.h"

#include <cstring>
#include <filesystem>
#include <google/protobuf/stubs/logging.h>

namespace {

namespace fs = std::filesystem;
namespace pb = coreml_format;

template <typename T> void appendContainerLE(std::string &out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

// The container the compiler writes: type 502, a tag, the serialised description, a footer.
std::string containerAround(const std::string &description) {
    std::string out;
    appendContainerLE<uint32_t>(out, 502);
    appendContainerLE<uint32_t>(out, 1);
    appendContainerLE<uint64_t>(out, 7);
    out += "generic";
    appendContainerLE<uint64_t>(out, description.size());
    out += description;
    appendContainerLE<uint32_t>(out, 502);
    out.append(12, '\0');
    return out;
}

struct CompiledFolder {
    fs::path folder;
    std::string metadata;
    std::string container; // makes input "y" optional with a default value
};

const CompiledFolder &compiledFolder() {
    static const CompiledFolder made = [] {
        google::protobuf::SetLogHandler(nullptr); // bad strings in a description are logged, then refused
        // acc += x + y * w on every prediction; out = the new accumulator.
        testsupport::ModelFolderBuilder m("ios18");
        m.input("x", "fp16", {1, 4}).input("y", "fp16", {1, 4}).state("acc", "fp16", {1, 4});
        const std::string w = m.constant("w", "fp16", {1, 4, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
        m.op("reduce_sum",
             {{"x", w}, {"axes", m.constInts("axes", {2})}, {"keep_dims", m.constBool("keep", false)}},
             {"wsum", "fp16", {1, 4}});
        m.op("mul", {{"x", "y"}, {"y", "wsum"}}, {"scaled", "fp16", {1, 4}});
        m.op("read_state", {{"input", "acc"}}, {"cur", "fp16", {1, 4}});
        m.op("add", {{"x", "cur"}, {"y", "x"}}, {"partial", "fp16", {1, 4}});
        m.op("add", {{"x", "partial"}, {"y", "scaled"}}, {"next", "fp16", {1, 4}});
        m.op("write_state", {{"input", "acc"}, {"data", "next"}},
             std::vector<testsupport::ModelFolderBuilder::Var>{});
        m.op("read_state", {{"input", "acc"}}, {"out", "fp16", {1, 4}});
        m.output("out");
        CompiledFolder out;
        out.folder = m.write(fuzzmodel::privateFolder("fuzz-compiled-model"), "Fuzz");
        out.metadata = m.metadataText();
        pb::ModelDescription description;
        auto *y = description.add_input();
        y->set_name("y");
        y->mutable_type()->set_isoptional(true);
        auto *array = y->mutable_type()->mutable_multiarraytype();
        array->set_datatype(pb::ArrayFeatureType::FLOAT16);
        array->add_shape(1);
        array->add_shape(4);
        array->set_floatdefaultvalue(0.5f);
        out.container = containerAround(description.SerializeAsString());
        return out;
    }();
    return made;
}

void writeText(const fs::path &path, const std::string &text) {
    fuzzmodel::writeBytes(path, reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    using namespace platform::coreml;
    if (size == 0)
        return 0;
    const CompiledFolder &compiled = compiledFolder();
    const uint8_t selector = data[0];
    const std::string rest(reinterpret_cast<const char *>(data + 1),
                           std::min<std::size_t>(size - 1, 1 << 16));
    if (selector % 2 == 0) {
        writeText(compiled.folder / "metadata.json", rest);
        writeText(compiled.folder / "coremldata.bin", compiled.container);
    } else {
        writeText(compiled.folder / "metadata.json", compiled.metadata);
        writeText(compiled.folder / "coremldata.bin", selector & 2 ? containerAround(rest) : rest);
    }
    try {
        auto model = MLModel::load(compiled.folder);
        fuzzmodel::predictOnce(*model, selector & 4);
    } catch (const MLModelError &) {
    } catch (const MLUnsupportedModelError &) {
    }
    return 0;
}
