#include "tests/support/DararOruModelFixture.h"

#include "tests/support/ModelFolderBuilder.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace test_support {

namespace {

void dararOruFixtureReplaceInFile(const std::filesystem::path &file, const std::string &from,
                                  const std::string &to) {
    std::string text;
    {
        std::ifstream in(file, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

} // namespace

std::filesystem::path writeDararOruTestModel(const std::filesystem::path &parent, const std::string &name,
                                             const DararOruTestModel &shape) {
    using testsupport::ModelFolderBuilder;
    const int64_t n = shape.samples;
    ModelFolderBuilder m("ios17");
    m.input("mic", "fp32", {1, n});
    if (shape.hasRef)
        m.input("ref", "fp32", {1, n});
    if (shape.hasBuffer)
        m.input("in_buf", "fp32", {1, 256});
    if (shape.countsCalls)
        m.input("in_calls", "fp32", {1, 1});
    if (shape.tracksLevel)
        m.input("in_level", "fp32", {1, 1});
    if (shape.unmatchedState)
        m.input("in_b", "fp32", {1, 4});

    std::string source = "mic";
    if (shape.subtractsReference) {
        m.op("sub", {{"x", "mic"}, {"y", "ref"}}, {"difference", "fp32", {1, n}});
        source = "difference";
    }
    std::string delayed = source;
    if (shape.hasBuffer) {
        m.op("concat",
             {{"values", "(in_buf, " + source + ")"},
              {"axis", m.constInt("join_axis", 1)},
              {"interleave", m.constBool("join_interleave", false)}},
             {"joined", "fp32", {1, n + 256}});
        m.op("slice_by_index",
             {{"x", "joined"},
              {"begin", m.constInts("head_b", {0, 0})},
              {"end", m.constInts("head_e", {1, n})}},
             {"delayed", "fp32", {1, n}});
        const std::string bufferName = shape.loseBufferAtRun ? "out_bux" : "out_buf";
        m.op("slice_by_index",
             {{"x", "joined"},
              {"begin", m.constInts("tail_b", {0, n})},
              {"end", m.constInts("tail_e", {1, n + 256})}},
             {bufferName, "fp32", {1, 256}});
        m.output(bufferName);
        delayed = "delayed";
    }
    if (shape.countsCalls) {
        m.op("add", {{"x", "in_calls"}, {"y", m.constFloat("one", "fp32", 1.0)}},
             {"out_calls", "fp32", {1, 1}});
        m.output("out_calls");
    }
    if (shape.tracksLevel) {
        m.op("reduce_mean",
             {{"x", "mic"},
              {"axes", m.constInts("level_axes", {1})},
              {"keep_dims", m.constBool("level_keep", true)}},
             {"block_mean", "fp32", {1, 1}});
        m.op("add", {{"x", "in_level"}, {"y", "block_mean"}}, {"level_sum", "fp32", {1, 1}});
        m.op("mul", {{"x", "level_sum"}, {"y", m.constFloat("level_half", "fp32", 0.5)}},
             {"out_level", "fp32", {1, 1}});
        m.output("out_level");
    }
    if (shape.hasEnhanced) {
        if (shape.tracksLevel)
            m.op("sub", {{"x", delayed}, {"y", "in_level"}}, {"enhanced", "fp32", {1, n}});
        else if (shape.countsCalls)
            m.op("add", {{"x", delayed}, {"y", "in_calls"}}, {"enhanced", "fp32", {1, n}});
        else
            m.op("identity", {{"x", delayed}}, {"enhanced", "fp32", {1, n}});
        m.output("enhanced");
    } else {
        m.op("identity", {{"x", delayed}}, {"other", "fp32", {1, n}});
        m.output("other");
    }
    const auto folder = m.write(parent, name);
    if (shape.loseBufferAtRun)
        dararOruFixtureReplaceInFile(folder / "metadata.json", "out_bux", "out_buf");
    return folder;
}

std::filesystem::path writeDararOruBenchModel(const std::filesystem::path &parent, const std::string &name,
                                              int64_t samples) {
    using testsupport::ModelFolderBuilder;
    const int64_t frames = samples / 256;
    ModelFolderBuilder m("ios17");
    m.input("mic", "fp32", {1, samples});
    m.input("ref", "fp32", {1, samples});
    m.input("in_buf", "fp32", {1, 256});
    m.input("in_context", "fp32", {1, 4096});

    m.op("concat",
         {{"values", "(in_buf, mic)"},
          {"axis", m.constInt("join_axis", 1)},
          {"interleave", m.constBool("join_interleave", false)}},
         {"joined", "fp32", {1, samples + 256}});
    m.op("slice_by_index",
         {{"x", "joined"},
          {"begin", m.constInts("head_b", {0, 0})},
          {"end", m.constInts("head_e", {1, samples})}},
         {"delayed", "fp32", {1, samples}});
    m.op("slice_by_index",
         {{"x", "joined"},
          {"begin", m.constInts("tail_b", {0, samples})},
          {"end", m.constInts("tail_e", {1, samples + 256})}},
         {"out_buf", "fp32", {1, 256}});
    m.op("sub", {{"x", "delayed"}, {"y", "ref"}}, {"cleaned", "fp32", {1, samples}});
    m.op("reshape", {{"x", "cleaned"}, {"shape", m.constInts("frames_shape", {frames, 256})}},
         {"framed", "fp32", {frames, 256}});
    // 256 -> 1024 -> 1024 -> 256 per frame: about 1.6 million multiply-adds, the order of a
    // few-million-parameter enhancement model.
    const int64_t widths[] = {256, 1024, 1024, 256};
    std::string x = "framed";
    for (int layer = 0; layer < 3; ++layer) {
        const std::string id = std::to_string(layer);
        const int64_t in = widths[layer], out = widths[layer + 1];
        std::vector<double> weights(static_cast<std::size_t>(in * out));
        for (std::size_t i = 0; i < weights.size(); ++i)
            weights[i] = ((static_cast<int>(i * 7 + static_cast<std::size_t>(layer)) % 13) - 6) / 1024.0;
        const std::string w = m.constant("w" + id, "fp32", {out, in}, weights);
        const std::string b =
            m.constant("b" + id, "fp32", {out}, std::vector<double>(static_cast<std::size_t>(out), 0.001));
        m.op("linear", {{"x", x}, {"weight", w}, {"bias", b}}, {"dense" + id, "fp32", {frames, out}});
        m.op("tanh", {{"x", "dense" + id}}, {"act" + id, "fp32", {frames, out}});
        x = "act" + id;
    }
    m.op("reshape", {{"x", x}, {"shape", m.constInts("block_shape", {1, samples})}},
         {"enhanced", "fp32", {1, samples}});
    m.op("mul", {{"x", "in_context"}, {"y", m.constFloat("decay", "fp32", 0.5)}},
         {"out_context", "fp32", {1, 4096}});
    m.output("enhanced");
    m.output("out_buf");
    m.output("out_context");
    return m.write(parent, name);
}

} // namespace test_support
