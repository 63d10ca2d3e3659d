#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport::kokorov3 {

// Parameters of a native source: a Hann-windowed DFT basis of 20-sample frames, nine harmonic
// weights and a bias. The imaginary rows of bins 0 and 10 hold non-zero values on purpose: the
// source must drop them.
struct NativeSourceValues {
    std::vector<double> linearWeights;
    double linearBias = 0.02;
    std::vector<double> realBasis;
    std::vector<double> imagBasis;
};
NativeSourceValues nativeSourceValues();
// The JSON text of "native-source.json", and the file written into a folder.
std::string nativeSourceJson(const NativeSourceValues &values);
std::filesystem::path writeNativeSource(const std::filesystem::path &folder,
                                        const NativeSourceValues &values);

// Plain double-precision forms of the source, the reference of its tests and benchmark. With
// `definedPhases` the frame phases take the source's single-precision steps (definedPhases());
// without, they are summed in double. The spectrum uses a naive triple-loop product.
std::vector<double> definedPhases(const std::vector<float> &f0, int harmonic);
std::vector<double> referenceWaveform(const NativeSourceValues &values, const std::vector<float> &f0,
                                      bool definedPhases);
std::vector<double> referenceSpectrum(const NativeSourceValues &values, const std::vector<double> &wave);

enum class GeneratorInputs { plain, withRefS };
// How "weights_x10" / "weights_x60" are declared: not at all, [1, 1, x] or [1, x, 1] (x from
// `weightFrames`, so the declared shape is exact).
enum class GeneratorWeights { none, channelFirst, channelLast };
enum class GeneratorOutput { audio, waveform, xPre };
enum class TailFault { none, shortByOne, notFinite };

// The stage models of a V3 pipeline with the real feature names and data types. The duration
// predictor looks each id up in `durations` (178 values), so a test picks the frame count; the
// text encoder and the decoder exist at the given buckets.
struct StageOptions {
    std::vector<int64_t> albertBuckets{32, 64};
    std::vector<int64_t> decoderBuckets{120, 200};
    std::vector<double> durations = std::vector<double>(178, 1.0);
    int width = 8;              // channels of d, t_en, asr, en and features
    int hiddenLayers = 0;       // linear layers of width x width in the encoder, predictor and decoder
    double f0 = 120.0;          // the prosody stage's pitch, hertz
    int bertWidth = 768;        // values per position in the bucketed encoder's "bert_dur"
    bool durationExtra = false; // the predictor returns one duration more than there are ids
    bool f0Short = false;       // the prosody stage returns one F0 value per frame
    bool decoderFp32Features = false;
    GeneratorInputs generatorInputs = GeneratorInputs::plain;
    GeneratorWeights generatorWeights = GeneratorWeights::none;
    int64_t weightFrames = 0;
    GeneratorOutput generatorOutput = GeneratorOutput::audio;
    TailFault tailFault = TailFault::none;
    // Gives each seven-stage model a "FlexibleShapeInformation" function attribute, as current hub
    // downloads carry; without it a Kokoro cache treats the bundle as an outdated compile.
    bool flexibleShapeMarker = false;
    // The prosody stage's "N" carries the first value of "style_s" and the vocoder adds it to every
    // value it passes on, so the audio shows which style row a synthesis used.
    bool audioFollowsStyle = false;
};

struct Folders {
    std::filesystem::path base;
    std::filesystem::path fast;
    std::filesystem::path decoder;
};

// root/base, root/fast and root/decoder with every model compiled (.mlmodelc) and the native source.
Folders writeStageFolders(const std::filesystem::path &root, const StageOptions &options = {});

// Writes one stage model of the set (file stem as in the folders, e.g. "KokoroDecoderPre_120").
std::filesystem::path writeStage(const std::filesystem::path &folder, const std::string &stem,
                                 const StageOptions &options);

// A tiny package (x -> 2x) as folder/stem.mlpackage.
std::filesystem::path writeTinyPackage(const std::filesystem::path &folder, const std::string &stem);

} // namespace testsupport::kokorov3
