#pragma once

// Generated multilingual Nemotron model folders with the real file names, feature names and shapes:
// the cache-aware encoder ("mel" [1, 128, 121], caches [1, 24, 56, 1024] and [1, 24, 1024, 8], "encoded"
// [1, 1024, 14], "encoder_proj" [1, 14, 640]), the step models with 13,088 logits, the batched joint,
// metadata.json and a tokenizer.json with "<en>"-style tags. Outputs are zeros: these folders test loading,
// not decoding. Any model can be written as a package instead of a compiled bundle.

#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/PackageBuilder.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace multilingualkit {

inline constexpr std::int64_t kLogitCount = 13088;
inline constexpr std::int64_t kBlank = 13087;
inline constexpr std::int64_t kTagEn = 13000;
inline constexpr std::int64_t kTagDe = 13001;

struct Feature {
    std::string name;
    std::string dtype; // "fp32", "fp16" or "int32"
    std::vector<std::int64_t> dims;
};

enum class Form { compiled, package };

inline coremltest::milformat::DataType packageType(const std::string &dtype) {
    if (dtype == "int32")
        return coremltest::milformat::INT32;
    return dtype == "fp16" ? coremltest::milformat::FLOAT16 : coremltest::milformat::FLOAT32;
}

inline std::size_t elementCount(const std::vector<std::int64_t> &dims) {
    std::size_t n = 1;
    for (const auto d : dims)
        n *= static_cast<std::size_t>(d > 0 ? d : 1);
    return n;
}

// Every output is a constant zero of its shape; every input is declared and passed into one dummy
// output so the signature is whole. A flexible output dimension is written as -1.
inline std::filesystem::path writeSignatureModel(const std::filesystem::path &folder, const std::string &stem,
                                                 const std::vector<Feature> &inputs,
                                                 const std::vector<Feature> &outputs, Form form = Form::compiled,
                                                 const std::vector<Feature> &states = {}) {
    std::filesystem::create_directories(folder);
    if (form == Form::package) {
        coremltest::PackageBuilder p("CoreML7", 8);
        for (const auto &in : inputs)
            p.input(in.name, packageType(in.dtype), in.dims);
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            const auto &out = outputs[i];
            const std::string base = p.constant("k_base" + std::to_string(i), packageType(out.dtype), out.dims,
                                                std::vector<double>(elementCount(out.dims), 0.0));
            const std::string zero =
                p.constant("k_zero" + std::to_string(i), packageType(out.dtype), {}, {0.0});
            p.op("add", {{"x", base}, {"y", zero}}, {out.name, packageType(out.dtype), out.dims});
            p.output(out.name);
        }
        return p.write(folder, stem);
    }
    testsupport::ModelFolderBuilder b("ios18");
    for (const auto &in : inputs)
        b.input(in.name, in.dtype, in.dims);
    for (const auto &state : states)
        b.state(state.name, state.dtype, state.dims);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const auto &out = outputs[i];
        std::vector<std::int64_t> fixed = out.dims;
        for (auto &d : fixed)
            d = d > 0 ? d : 1;
        const std::string base = b.constant("k_base" + std::to_string(i), out.dtype, fixed,
                                            std::vector<double>(elementCount(fixed), 0.0));
        const std::string zero = out.dtype == "int32" ? b.constInt("k_zero" + std::to_string(i), 0)
                                                      : b.constFloat("k_zero" + std::to_string(i), out.dtype, 0.0);
        b.op("add", {{"x", base}, {"y", zero}}, {out.name, out.dtype, out.dims});
        b.output(out.name);
    }
    return b.write(folder, stem);
}

inline const std::vector<Feature> &stepStateInputs() {
    static const std::vector<Feature> features{
        {"token", "int32", {1, 1}}, {"token_length", "int32", {1}}, {"h_in", "fp32", {2, 1, 640}}, {"c_in", "fp32", {2, 1, 640}}};
    return features;
}

inline std::vector<Feature> stepOutputs(const Feature &result) {
    return {result, {"h_out", "fp32", {2, 1, 640}}, {"c_out", "fp32", {2, 1, 640}}};
}

inline Feature logitsFeature() { return {"logits", "fp32", {1, 1, 1, kLogitCount}}; }

inline std::filesystem::path writeEncoder(const std::filesystem::path &folder, Form form = Form::compiled,
                                          bool stateful = false) {
    return writeSignatureModel(folder, "encoder",
                               {{"mel", "fp32", {1, 128, 121}},
                                {"mel_length", "int32", {1}},
                                {"prompt_id", "int32", {1}},
                                {"cache_channel", "fp32", {1, 24, 56, 1024}},
                                {"cache_time", "fp32", {1, 24, 1024, 8}},
                                {"cache_len", "int32", {1}}},
                               {{"encoded", "fp32", {1, 1024, 14}},
                                {"encoder_proj", "fp32", {1, 14, 640}},
                                {"cache_channel_out", "fp32", {1, 24, 56, 1024}},
                                {"cache_time_out", "fp32", {1, 24, 1024, 8}},
                                {"cache_len_out", "int32", {1}}},
                               form, stateful ? std::vector<Feature>{{"encoder_cache", "fp16", {1, 8}}} : std::vector<Feature>{});
}

inline std::filesystem::path writeDecoder(const std::filesystem::path &folder, Form form = Form::compiled) {
    return writeSignatureModel(folder, "decoder", stepStateInputs(), stepOutputs({"decoder_out", "fp32", {1, 640, 1}}),
                               form);
}

inline std::filesystem::path writeJoint(const std::filesystem::path &folder, Form form = Form::compiled) {
    return writeSignatureModel(folder, "joint", {{"encoder", "fp32", {1, 1024, 1}}, {"decoder", "fp32", {1, 640, 1}}},
                               {logitsFeature()}, form);
}

// decoder_joint, decoder_joint_argmax or decoder_joint_noencproj.
inline std::filesystem::path writeFusedStep(const std::filesystem::path &folder, const std::string &stem,
                                            Form form = Form::compiled) {
    std::vector<Feature> inputs = stepStateInputs();
    if (stem == "decoder_joint_noencproj")
        inputs.push_back({"encoder_proj", "fp32", {1, 1, 640}});
    else
        inputs.push_back({"encoder", "fp32", {1, 1024, 1}});
    const Feature result = stem == "decoder_joint_argmax" ? Feature{"token_id", "int32", {1}} : logitsFeature();
    return writeSignatureModel(folder, stem, inputs, stepOutputs(result), form);
}

inline std::filesystem::path writeBatchedJoint(const std::filesystem::path &folder,
                                               std::vector<std::int64_t> encoderProjDims) {
    const std::int64_t rows = encoderProjDims.size() > 1 && encoderProjDims[1] > 0 ? encoderProjDims[1] : 1;
    std::vector<std::int64_t> logits{1, rows, 1, kLogitCount};
    return writeSignatureModel(folder, "joint_noencproj_batched",
                               {{"encoder_proj", "fp32", std::move(encoderProjDims)}, {"decoder", "fp32", {1, 640, 1}}},
                               {{"logits", "fp32", logits}});
}

inline void writeMetadata(const std::filesystem::path &folder, const nlohmann::json &extra = nlohmann::json::object()) {
    nlohmann::json document{{"chunk_mel_frames", 112},
                            {"vocab_size", 13087},
                            {"blank_idx", kBlank},
                            {"num_prompts", 128},
                            {"default_prompt_id", 101},
                            {"prompt_dictionary", {{"auto", 101}, {"en", 1}, {"de", 2}}},
                            {"lang_tag_token_ids", {kTagEn, kTagDe}}};
    document.update(extra);
    std::ofstream(folder / "metadata.json") << document.dump();
}

// `pieces` as given, plus the tags <en> and <de>.
inline void writeTokenizer(const std::filesystem::path &folder, const std::map<std::int64_t, std::string> &pieces = {}) {
    nlohmann::json document = nlohmann::json::object();
    for (const auto &[id, piece] : pieces)
        document[std::to_string(id)] = piece;
    document[std::to_string(kTagEn)] = "<en>";
    document[std::to_string(kTagDe)] = "<de>";
    std::ofstream(folder / "tokenizer.json") << document.dump();
}

} // namespace multilingualkit
