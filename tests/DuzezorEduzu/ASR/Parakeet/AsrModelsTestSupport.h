#pragma once
// Synthetic Parakeet model folders: the real file names and feature shapes, trivial bodies.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h"
#include "platform/sys/SystemLog.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"

#include "tests/support/ModelFolderBuilder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace asr_models_test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "asrmodels-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

using test_support::LogCapture;

inline void writeText(const fs::path &file, const std::string &text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string readText(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An array vocabulary of ids 0 ... count - 1, with "▁." at the first punctuation id when it fits.
inline std::string arrayVocabulary(int count) {
    nlohmann::json pieces = nlohmann::json::array();
    for (int id = 0; id < count; ++id)
        pieces.push_back(id == 7883 ? "\xE2\x96\x81." : "\xE2\x96\x81t" + std::to_string(id));
    return pieces.dump();
}

inline void fillOp(testsupport::ModelFolderBuilder &b, const std::string &name, const std::string &dtype,
                   const std::vector<int64_t> &dims) {
    const std::string shape = b.constInts(name + "_shape", dims);
    const std::string value =
        dtype == "int32" ? b.constInt(name + "_value", 0) : b.constFloat(name + "_value", dtype, 0.0);
    b.op("fill", {{"shape", shape}, {"value", value}}, {name, dtype, dims});
    b.output(name);
}

inline void identityOp(testsupport::ModelFolderBuilder &b, const std::string &from, const std::string &name,
                       const std::string &dtype, const std::vector<int64_t> &dims) {
    b.op("identity", {{"x", from}}, {name, dtype, dims});
    b.output(name);
}

inline void writePreprocessor(const fs::path &folder, bool fused) {
    testsupport::ModelFolderBuilder b("ios17");
    b.input("audio_signal", "fp32", {1, -1});
    b.flexibleRange("audio_signal", {{1, 1}, {1, 240000}});
    b.input("audio_length", "int32", {1});
    if (fused) {
        fillOp(b, "encoder", "fp32", {1, 512, 188});
        identityOp(b, "audio_length", "encoder_length", "int32", {1});
    } else {
        fillOp(b, "mel", "fp32", {1, 128, 1501});
        identityOp(b, "audio_length", "mel_length", "int32", {1});
    }
    b.write(folder, "Preprocessor");
}

inline void writeEncoder(const fs::path &folder, const std::string &name) {
    testsupport::ModelFolderBuilder b("ios17");
    b.input("mel", "fp32", {1, 128, 1501});
    b.input("mel_length", "int32", {1});
    fillOp(b, "encoder", "fp32", {1, 1024, 188});
    identityOp(b, "mel_length", "encoder_length", "int32", {1});
    b.write(folder, name);
}

inline void writeDecoder(const fs::path &folder, const std::string &name, int layers) {
    testsupport::ModelFolderBuilder b("ios17");
    b.input("targets", "int32", {1, 1});
    b.input("target_length", "int32", {1});
    b.input("h_in", "fp32", {layers, 1, 640});
    b.input("c_in", "fp32", {layers, 1, 640});
    fillOp(b, "decoder", "fp32", {1, 640, 1});
    identityOp(b, "h_in", "h_out", "fp32", {layers, 1, 640});
    identityOp(b, "c_in", "c_out", "fp32", {layers, 1, 640});
    b.write(folder, name);
}

inline void writeJoint(const fs::path &folder, const std::string &name, int encoderWidth) {
    testsupport::ModelFolderBuilder b("ios17");
    b.input("encoder_step", "fp32", {1, encoderWidth, 1});
    b.input("decoder_step", "fp32", {1, 640, 1});
    fillOp(b, "token_id", "int32", {1, 1, 1});
    fillOp(b, "token_prob", "fp32", {1, 1, 1});
    fillOp(b, "duration", "int32", {1, 1, 1});
    b.write(folder, name);
}

inline void writeCtcHead(const fs::path &folder, int encoderWidth, int vocabularySize) {
    testsupport::ModelFolderBuilder b("ios17");
    b.input("encoder", "fp32", {1, encoderWidth, 188});
    fillOp(b, "ctc_logits", "fp32", {1, 188, vocabularySize + 1});
    b.write(folder, "CtcHead");
}

// A complete folder of `version`, named like its cache folder, under `root`. Returns the folder.
inline fs::path writeModelFolder(
    const fs::path &root, DuzezorEduzu::AsrModelVersion version,
    DuzezorEduzu::ParakeetEncoderPrecision precision = DuzezorEduzu::ParakeetEncoderPrecision::int8,
    bool withCtcHead = false) {
    using namespace DuzezorEduzu;
    const fs::path folder = root / std::string(folderName(repo(version)));
    fs::create_directories(folder);
    const auto names = AsrModels::getModelFileNames(version, precision);
    const auto stem = [](const std::string &file) { return file.substr(0, file.size() - 9); }; // ".mlmodelc"
    writePreprocessor(folder, hasFusedEncoder(version));
    if (!hasFusedEncoder(version))
        writeEncoder(folder, stem(names.encoder));
    writeDecoder(folder, stem(names.decoder), decoderLayers(version));
    writeJoint(folder, stem(names.joint), encoderHiddenSize(version));
    if (withCtcHead)
        writeCtcHead(folder, encoderHiddenSize(version), blankId(version));
    writeText(folder / names.vocabulary, arrayVocabulary(blankId(version)));
    return folder;
}

using EnvScope = test_support::ScopedEnv;

} // namespace asr_models_test
