#include "tests/support/SileroModelFixture.h"

#include "tests/support/ModelFolderBuilder.h"

namespace vadtest {

using testsupport::ModelFolderBuilder;

std::filesystem::path writeSileroModel(const std::filesystem::path &parent,
                                       const SileroModelDescription &description, const std::string &name) {
    ModelFolderBuilder m("ios17");
    m.input("audio_input", "fp32", {1, 4160});
    m.input("hidden_state", "fp32", {1, 128});
    m.input("cell_state", "fp32", {1, 128});

    auto slice = [&](const std::string &out, const std::string &x, int64_t begin, int64_t end) {
        m.op("slice_by_index",
             {{"x", x},
              {"begin", m.constInts(out + "_b", {0, begin})},
              {"end", m.constInts(out + "_e", {1, end})}},
             {out, "fp32", {1, end - begin}});
    };
    slice("chunk", "audio_input", 64, 4160);

    if (!description.vadOutputName.empty()) {
        const bool measured = description.probability != Probability::chunkMean;
        const std::string mean = measured ? "energy" : description.vadOutputName;
        std::string x = "chunk";
        if (description.probability == Probability::chunkSwing) {
            // The chunk less its own level, so only what swings about the level is measured.
            m.op("reduce_mean",
                 {{"x", "chunk"},
                  {"axes", m.constInts("level_axes", {1})},
                  {"keep_dims", m.constBool("level_keep", true)}},
                 {"level", "fp32", {1, 1}});
            m.op("sub", {{"x", "chunk"}, {"y", "level"}}, {"swing", "fp32", {1, 4096}});
            x = "swing";
        }
        if (measured) {
            m.op("square", {{"x", x}}, {"chunk_sq", "fp32", {1, 4096}});
            x = "chunk_sq";
        }
        m.op("reduce_mean",
             {{"x", x},
              {"axes", m.constInts("mean_axes", {1})},
              {"keep_dims", m.constBool("mean_keep", true)}},
             {mean, "fp32", {1, 1}});
        if (measured) {
            m.op("mul", {{"x", mean}, {"y", m.constFloat("gain", "fp32", description.energyGain)}},
                 {"loud", "fp32", {1, 1}});
            m.op("clip",
                 {{"x", "loud"},
                  {"alpha", m.constFloat("lo", "fp32", 0.0)},
                  {"beta", m.constFloat("hi", "fp32", 1.0)}},
                 {description.vadOutputName, "fp32", {1, 1}});
        }
        m.output(description.vadOutputName);
    }

    if (description.state == StateEcho::carry) {
        if (!description.hiddenOutputName.empty()) {
            m.op("add", {{"x", "hidden_state"}, {"y", m.constFloat("one", "fp32", 1.0)}},
                 {"hidden_next", "fp32", {1, 128}});
            slice(description.hiddenOutputName, "hidden_next", 0, description.hiddenOutputSize);
        }
        if (!description.cellOutputName.empty()) {
            m.op("add", {{"x", "cell_state"}, {"y", m.constFloat("two", "fp32", 2.0)}},
                 {description.cellOutputName, "fp32", {1, 128}});
        }
    } else {
        if (!description.hiddenOutputName.empty())
            slice(description.hiddenOutputName, "audio_input", 0, description.hiddenOutputSize);
        if (!description.cellOutputName.empty())
            slice(description.cellOutputName, "audio_input", 4032, 4160);
    }
    if (!description.hiddenOutputName.empty())
        m.output(description.hiddenOutputName);
    if (!description.cellOutputName.empty())
        m.output(description.cellOutputName);
    return m.write(parent, name);
}

std::vector<float> chunkAudio(const std::vector<float> &probabilities, int64_t length) {
    std::vector<float> audio;
    for (float p : probabilities)
        audio.insert(audio.end(), 4096, p);
    if (length >= 0)
        audio.resize(static_cast<std::size_t>(length), probabilities.empty() ? 0.0f : probabilities.back());
    return audio;
}

} // namespace vadtest
