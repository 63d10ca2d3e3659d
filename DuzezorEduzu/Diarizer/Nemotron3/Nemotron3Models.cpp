#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Models.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3ConfigCheck.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Error.h"
#include "DuzezorEduzu/Shared/ModelIO/DeclaredInputShape.h"
#include "DuzezorEduzu/Shared/ModelIO/FeatureFrameArrays.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/dsp/ComputeThreads.h"
#include "platform/dsp/Gemm.h"
#include "platform/dsp/VectorOps.h"
#include "platform/sys/NumberCheck.h"

namespace DuzezorEduzu {

namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr float kNemotron3MaskedBias = -30000.0f;

double nemotron3SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void nemotron3InvalidState(const std::string &message) {
    throw Nemotron3Error(Nemotron3Error::Case::invalidState, message);
}

std::int32_t nemotron3Length32(std::int64_t value, const char *what) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        nemotron3InvalidState(std::string(what) + " " + std::to_string(value) + " does not fit 32 bits");
    return static_cast<std::int32_t>(value);
}

// The valid mel frames of a window lie within it: a negative length or one past the window would
// reach the model as its input length.
void nemotron3CheckChunkLength(std::int64_t chunkLength, const Nemotron3Config &config) {
    if (chunkLength < 0 || chunkLength > config.chunkMelFrames())
        nemotron3InvalidState("chunkLength " + std::to_string(chunkLength) + " is outside 0 to " +
                              std::to_string(config.chunkMelFrames()) + " mel frames");
}

void nemotron3SetLength(MLMultiArray &array, std::int64_t value, const char *what) {
    const std::int32_t length = nemotron3Length32(value, what);
    array.dataPointer<std::int32_t>()[array.offsetOf(0)] = length;
}

// Rows of `columns` values from `source` into rows [firstRow, firstRow + rows) of a float array whose
// last dimension is `columns`, honouring its strides.
void nemotron3WriteRows(MLMultiArray &array, std::int64_t firstRow, const float *source, std::int64_t rows,
                        std::int64_t columns) {
    float *memory = array.dataPointer<float>();
    const std::int64_t step = array.strides().back();
    for (std::int64_t r = 0; r < rows; ++r) {
        float *row = memory + array.offsetOf((firstRow + r) * columns);
        const float *from = source + r * columns;
        if (step == 1)
            std::memcpy(row, from, static_cast<std::size_t>(columns) * sizeof(float));
        else
            for (std::int64_t j = 0; j < columns; ++j)
                row[j * step] = from[j];
    }
}

void nemotron3ClearRows(MLMultiArray &array, std::int64_t firstRow, std::int64_t rows, std::int64_t columns) {
    float *memory = array.dataPointer<float>();
    const std::int64_t step = array.strides().back();
    for (std::int64_t r = 0; r < rows; ++r) {
        float *row = memory + array.offsetOf((firstRow + r) * columns);
        if (step == 1)
            std::fill_n(row, columns, 0.0f);
        else
            for (std::int64_t j = 0; j < columns; ++j)
                row[j * step] = 0.0f;
    }
}

// min(element count, source count) values in flat order, zeros after them; dense arrays take one
// copy, padded rows are written one by one.
void nemotron3CopyFlat(std::span<const float> source, MLMultiArray &array) {
    if (array.dataType() != MLMultiArrayDataType::Float32 || array.count() == 0)
        return;
    const std::int64_t count = array.count();
    const std::int64_t copied = std::min<std::int64_t>(count, static_cast<std::int64_t>(source.size()));
    if (array.isContiguous()) {
        float *memory = array.dataPointer<float>();
        std::memcpy(memory, source.data(), static_cast<std::size_t>(copied) * sizeof(float));
        std::fill(memory + copied, memory + count, 0.0f);
        return;
    }
    const std::int64_t columns = array.shape().back();
    const std::int64_t fullRows = copied / columns;
    nemotron3WriteRows(array, 0, source.data(), fullRows, columns);
    if (fullRows * columns < count) {
        nemotron3ClearRows(array, fullRows, count / columns - fullRows, columns);
        for (std::int64_t i = fullRows * columns; i < copied; ++i)
            array.dataPointer<float>()[array.offsetOf(i)] = source[static_cast<std::size_t>(i)];
    }
}

MLMultiArrayDataType nemotron3DeclaredType(const platform::coreml::MLModel &model, const std::string &name) {
    const auto &outputs = model.modelDescription().outputDescriptionsByName;
    const auto found = outputs.find(name);
    if (found == outputs.end() || !found->second.multiArrayConstraint)
        return MLMultiArrayDataType::Float16;
    return found->second.multiArrayConstraint->dataType;
}

} // namespace

const AppLogger &Nemotron3Models::logger() {
    static const AppLogger instance("Nemotron3Models");
    return instance;
}

void Nemotron3Models::checkGeometry(const Nemotron3Config &config) {
    checkedNemotron3Config(config, Nemotron3Error::Case::modelLoadFailed);
    if (!config.splitGraph)
        return;
    if (config.subsamplingFactor * config.melFeatures != projectionRows ||
        config.preEncoderDims != projectionColumns)
        throw Nemotron3Error(
            Nemotron3Error::Case::modelLoadFailed,
            "split-graph mode needs subsamplingFactor x melFeatures = 1024 and preEncoderDims = "
            "512, got " +
                std::to_string(config.subsamplingFactor) + " x " + std::to_string(config.melFeatures) +
                " and " + std::to_string(config.preEncoderDims));
}

namespace {

// `shape`, made from `settings`, against what the model declares for `feature`: its rank, and every
// dimension it fixes.
void nemotron3RequireDeclared(const std::optional<std::vector<int64_t>> &declared, const std::string &feature,
                              const std::vector<int64_t> &shape, const std::string &settings) {
    if (!declared)
        return;
    bool fits = declared->size() == shape.size();
    for (std::size_t i = 0; fits && i < shape.size(); ++i)
        fits = (*declared)[i] < 0 || (*declared)[i] == shape[i];
    if (!fits)
        throw Nemotron3Error(Nemotron3Error::Case::modelLoadFailed,
                             "Nemotron3Config " + settings + " make \"" + feature + "\" " +
                                 FeatureFrameArrays::shapeText(shape) + "; the model takes " +
                                 FeatureFrameArrays::shapeText(*declared));
}

std::string nemotron3Setting(const char *name, std::int64_t value) {
    return std::string(name) + " " + std::to_string(value);
}

} // namespace

void Nemotron3Models::checkShapes(const Nemotron3Config &config, const platform::coreml::MLModel &model) {
    const auto input = [&](const std::string &name) { return declaredInputShape(model, name); };
    const std::string dims = nemotron3Setting("preEncoderDims", config.preEncoderDims);
    const std::string chunk = nemotron3Setting("chunkLen", config.chunkLen) + ", " +
                              nemotron3Setting("chunkLeftContext", config.chunkLeftContext) + ", " +
                              nemotron3Setting("chunkRightContext", config.chunkRightContext);
    const std::string packed = nemotron3Setting("fifoLen", config.fifoLen) + ", " +
                               nemotron3Setting("spkcacheLen", config.spkcacheLen) + ", " + chunk;
    if (config.splitGraph) {
        nemotron3RequireDeclared(input("packed"), "packed", {1, config.packedFrames(), config.preEncoderDims},
                                 packed + " and " + dims);
        nemotron3RequireDeclared(input("attn_bias"), "attn_bias", {1, 1, 1, config.packedFrames()}, packed);
        nemotron3RequireDeclared(input("output_mask"), "output_mask", {1, config.packedFrames(), 1}, packed);
    } else {
        nemotron3RequireDeclared(input("chunk"), "chunk", {1, config.chunkMelFrames(), config.melFeatures},
                                 chunk + " (x subsamplingFactor " + std::to_string(config.subsamplingFactor) +
                                     ") and " + nemotron3Setting("melFeatures", config.melFeatures));
        nemotron3RequireDeclared(input("spkcache"), "spkcache", {1, config.spkcacheLen, config.preEncoderDims},
                                 nemotron3Setting("spkcacheLen", config.spkcacheLen) + " and " + dims);
        nemotron3RequireDeclared(input("fifo"), "fifo", {1, config.fifoLen, config.preEncoderDims},
                                 nemotron3Setting("fifoLen", config.fifoLen) + " and " + dims);
    }
}

Nemotron3Models::Nemotron3Models(const Nemotron3Config &config,
                                 std::shared_ptr<platform::coreml::MLModel> model,
                                 std::vector<float> silenceEmbedding,
                                 std::optional<std::vector<float>> preEncodeProjection,
                                 double compilationDuration)
    : model_(std::move(model)), silenceEmbedding_(std::move(silenceEmbedding)),
      preEncodeProjection_(std::move(preEncodeProjection)),
      compilationDuration_(platform::sys::NumberCheck("Nemotron3Models")
                               .nonNegative(compilationDuration, "compilationDuration")) {
    // A record around no model would let the diarizer take audio and die at its first chunk.
    if (!model_)
        throw Nemotron3Error(Nemotron3Error::Case::modelLoadFailed, "Nemotron3Models: the model is missing");
    checkGeometry(config);
    checkShapes(config, *model_);
    if (config.splitGraph && preEncodeProjection_ &&
        preEncodeProjection_->size() != static_cast<std::size_t>(projectionRows * projectionColumns))
        throw Nemotron3Error(Nemotron3Error::Case::modelLoadFailed,
                             "the pre-encode projection holds " +
                                 std::to_string(preEncodeProjection_->size()) + " floats, expected 524288");
    memoryOptimizer_ = std::make_shared<ANEMemoryOptimizer>();
    const auto f32 = MLMultiArrayDataType::Float32, i32 = MLMultiArrayDataType::Int32;
    chunkArray_ = memoryOptimizer_->createAlignedArray({1, config.chunkMelFrames(), config.melFeatures}, f32);
    spkcacheArray_ =
        memoryOptimizer_->createAlignedArray({1, config.spkcacheLen, config.preEncoderDims}, f32);
    fifoArray_ = memoryOptimizer_->createAlignedArray({1, config.fifoLen, config.preEncoderDims}, f32);
    chunkLengthArray_ = memoryOptimizer_->createAlignedArray({1}, i32);
    spkcacheLengthArray_ = memoryOptimizer_->createAlignedArray({1}, i32);
    fifoLengthArray_ = memoryOptimizer_->createAlignedArray({1}, i32);
    if (config.splitGraph) {
        packedArray_ =
            memoryOptimizer_->createAlignedArray({1, config.packedFrames(), config.preEncoderDims}, f32);
        attnBiasArray_ =
            std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1, config.packedFrames()}, f32);
        outputMaskArray_ =
            std::make_shared<MLMultiArray>(std::vector<int64_t>{1, config.packedFrames(), 1}, f32);
        projected_ = std::make_shared<std::vector<float>>(
            static_cast<std::size_t>(config.chunkEncFrames() * config.preEncoderDims), 0.0f);
    }
    predictionOptions_ = std::make_shared<platform::coreml::MLPredictionOptions>();
    const auto backing = [&](const std::string &name, std::vector<int64_t> shape) {
        auto array = std::make_shared<MLMultiArray>(std::move(shape), nemotron3DeclaredType(*model_, name));
        predictionOptions_->outputBackings[name] = array;
        return array;
    };
    predsBacking_ = backing("speaker_preds", {1, config.packedFrames(), config.numSpeakers});
    hiresBacking_ =
        backing("speaker_preds_10ms", {1, config.packedFrames() * config.upsampleFactor, config.numSpeakers});
    if (!config.splitGraph)
        embsBacking_ = backing("chunk_pre_encode_embs", {1, config.chunkEncFrames(), config.preEncoderDims});
}

std::shared_ptr<platform::coreml::MLFeatureProvider>
Nemotron3Models::predict(const platform::coreml::MLFeatureProvider &inputs) {
    try {
        return model_->prediction(inputs, *predictionOptions_);
    } catch (const std::exception &error) {
        if (predictionOptions_->outputBackings.empty())
            throw;
        logger().warning(std::string("Output backings rejected (") + error.what() +
                         "); retrying without them");
        // Shared by every copy of this record: the model is not asked again.
        predictionOptions_->outputBackings.clear();
    }
    return model_->prediction(inputs, *predictionOptions_);
}

std::shared_ptr<MLMultiArray>
Nemotron3Models::outputOrBacking(const platform::coreml::MLFeatureProvider &outputs,
                                 const std::string &name) const {
    // The runtime hands back every output it wrote, backings included: a backing standing in for an
    // output the model did not give holds zeros or the last chunk's values, never this chunk's. A NaN
    // prediction would come out as a probability, a NaN embedding would enter the speaker cache.
    const FiniteOutputReader reader(outputs, [](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing)
            throw Nemotron3Error(Nemotron3Error::Case::inferenceFailed, "Missing " + refusal.output + " output");
        throw Nemotron3Error(Nemotron3Error::Case::inferenceFailed, "Nemotron-3 model output " + refusal.text);
    });
    return reader.array(name);
}

Nemotron3Models::Output Nemotron3Models::predictAndRead(const platform::coreml::MLFeatureProvider &inputs,
                                                        std::chrono::steady_clock::time_point prepStart,
                                                        bool embeddings) {
    Output output;
    output.inputPrepSeconds = nemotron3SecondsSince(prepStart);

    const auto predictStart = std::chrono::steady_clock::now();
    const auto outputs = predict(inputs);
    output.predictSeconds = nemotron3SecondsSince(predictStart);

    const auto readStart = std::chrono::steady_clock::now();
    // Each output holds what the backing made for it holds: frames of another length would be read as
    // other frames and other speakers.
    const auto read = [&](const std::string &name, const std::shared_ptr<MLMultiArray> &backing) {
        const auto array = outputOrBacking(*outputs, name);
        if (backing && array->count() != backing->count())
            throw Nemotron3Error(Nemotron3Error::Case::inferenceFailed,
                                 "Nemotron-3 model output `" + name + "` holds " + std::to_string(array->count()) +
                                     " values, expected " + std::to_string(backing->count()));
        return readFloats(*array);
    };
    output.predictions = read("speaker_preds", predsBacking_);
    output.highResPredictions = read("speaker_preds_10ms", hiresBacking_);
    if (embeddings) {
        output.chunkEmbeddings = read("chunk_pre_encode_embs", embsBacking_);
    }
    output.readbackSeconds = nemotron3SecondsSince(readStart);
    return output;
}

Nemotron3Models::Output Nemotron3Models::run(std::span<const float> chunk, std::int64_t chunkLength,
                                             const Nemotron3StreamingState &state,
                                             const Nemotron3Config &config) {
    checkedNemotron3Config(config);
    // As in the split run: a short window or a memory length past its rows would reach the model as
    // zeros it is told are frames.
    if (static_cast<std::int64_t>(chunk.size()) < chunkArray_->count())
        nemotron3InvalidState("chunk holds " + std::to_string(chunk.size()) + " floats, expected " +
                              std::to_string(chunkArray_->count()));
    nemotron3CheckChunkLength(chunkLength, config);
    const std::int64_t d = config.preEncoderDims;
    const std::int64_t cacheRows = state.spkcacheLength, fifoRows = state.fifoLength;
    if (cacheRows < 0 || fifoRows < 0 || cacheRows > spkcacheArray_->shape()[1] ||
        fifoRows > fifoArray_->shape()[1] ||
        cacheRows * d > static_cast<std::int64_t>(state.spkcache.size()) ||
        fifoRows * d > static_cast<std::int64_t>(state.fifo.size()))
        nemotron3InvalidState("speaker cache " + std::to_string(cacheRows) + " and FIFO " +
                              std::to_string(fifoRows) + " rows do not fit the model's " +
                              std::to_string(spkcacheArray_->shape()[1]) + " and " +
                              std::to_string(fifoArray_->shape()[1]) + " rows or the state's arrays");
    const auto start = std::chrono::steady_clock::now();
    nemotron3CopyFlat(chunk, *chunkArray_);
    nemotron3CopyFlat(state.spkcache, *spkcacheArray_);
    nemotron3CopyFlat(state.fifo, *fifoArray_);
    nemotron3SetLength(*chunkLengthArray_, chunkLength, "chunk length");
    nemotron3SetLength(*spkcacheLengthArray_, state.spkcacheLength, "speaker-cache length");
    nemotron3SetLength(*fifoLengthArray_, state.fifoLength, "FIFO length");
    const platform::coreml::MLDictionaryFeatureProvider inputs(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{
            {"chunk", chunkArray_},
            {"chunk_lengths", chunkLengthArray_},
            {"spkcache", spkcacheArray_},
            {"spkcache_lengths", spkcacheLengthArray_},
            {"fifo", fifoArray_},
            {"fifo_lengths", fifoLengthArray_},
        });
    Output output = predictAndRead(inputs, start, true);
    const std::int64_t S = config.subsamplingFactor;
    output.chunkLength = (chunkLength + S - 1) / S;
    return output;
}

Nemotron3Models::Output Nemotron3Models::runSplit(std::span<const float> chunk, std::int64_t chunkLength,
                                                  const Nemotron3StreamingState &state,
                                                  const Nemotron3Config &config) {
    if (!packedArray_ || !attnBiasArray_ || !outputMaskArray_ || !preEncodeProjection_)
        nemotron3InvalidState("runSplit called on a non-split configuration");
    checkGeometry(config);
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t h = config.chunkEncFrames(), d = config.preEncoderDims;
    const std::int64_t packedRows = packedArray_->shape()[1];
    if (static_cast<std::int64_t>(projected_->size()) != h * d || packedArray_->shape()[2] != d)
        nemotron3InvalidState("runSplit called with a configuration the model was not made for");
    if (static_cast<std::int64_t>(chunk.size()) < h * projectionRows)
        nemotron3InvalidState("chunk holds " + std::to_string(chunk.size()) + " floats, expected " +
                              std::to_string(h * projectionRows));
    nemotron3CheckChunkLength(chunkLength, config);
    const std::int64_t S = config.subsamplingFactor;
    const std::int64_t valid = (chunkLength + S - 1) / S;
    const std::int64_t cacheRows = state.spkcacheLength, fifoRows = state.fifoLength;
    if (cacheRows < 0 || fifoRows < 0 || valid > h ||
        cacheRows * d > static_cast<std::int64_t>(state.spkcache.size()) ||
        fifoRows * d > static_cast<std::int64_t>(state.fifo.size()) ||
        cacheRows + fifoRows + valid > packedRows)
        nemotron3InvalidState("speaker cache " + std::to_string(cacheRows) + ", FIFO " +
                              std::to_string(fifoRows) + " and chunk " + std::to_string(valid) +
                              " rows do not fit the packed sequence of " + std::to_string(packedRows));

    // The product below shares out over the compute threads, which park between chunks. Waking them here
    // lets their wake-up overlap the packing, which does not depend on the product, instead of delaying
    // the product's first parts; they stay awake through the prediction that follows.
    const platform::dsp::ComputeThreads::KeepAwake awake;
    const std::int64_t K = cacheRows + fifoRows + valid;
    nemotron3WriteRows(*packedArray_, 0, state.spkcache.data(), cacheRows, d);
    nemotron3WriteRows(*packedArray_, cacheRows, state.fifo.data(), fifoRows, d);
    float *bias = attnBiasArray_->dataPointer<float>();
    float *mask = outputMaskArray_->dataPointer<float>();
    const std::int64_t biasStep = attnBiasArray_->strides()[3], maskStep = outputMaskArray_->strides()[1];
    const std::int64_t positions = std::min(attnBiasArray_->shape()[3], outputMaskArray_->shape()[1]);
    for (std::int64_t i = 0; i < positions; ++i) {
        bias[i * biasStep] = i < K ? 0.0f : kNemotron3MaskedBias;
        mask[i * maskStep] = i < K ? 1.0f : 0.0f;
    }

    // One product for the whole window: h x 1024 mel values by the 1024 x d projection.
    const auto projectionStart = std::chrono::steady_clock::now();
    platform::dsp::gemm(false, false, h, d, projectionRows, 1.0f, chunk.data(), projectionRows,
                        preEncodeProjection_->data(), d, 0.0f, projected_->data(), d);
    const double projectionSeconds = nemotron3SecondsSince(projectionStart);

    nemotron3WriteRows(*packedArray_, cacheRows + fifoRows, projected_->data(), valid, d);
    nemotron3ClearRows(*packedArray_, K, packedRows - K, d);
    const platform::coreml::MLDictionaryFeatureProvider inputs(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{
            {"packed", packedArray_},
            {"attn_bias", attnBiasArray_},
            {"output_mask", outputMaskArray_},
        });
    Output output = predictAndRead(inputs, start, false);
    output.projectionSeconds = projectionSeconds;
    output.chunkEmbeddings = *projected_;
    output.chunkLength = valid;
    return output;
}

std::vector<float> Nemotron3Models::readFloats(const MLMultiArray &array) {
    const auto &shape = array.shape();
    const auto &strides = array.strides();
    const std::int64_t count = array.count();
    std::vector<float> values(static_cast<std::size_t>(count));
    if (count == 0)
        return values;
    const std::size_t rank = shape.size();
    const MLMultiArrayDataType type = array.dataType();
    bool fast = rank >= 1 && strides.back() == 1 &&
                (type == MLMultiArrayDataType::Float32 || type == MLMultiArrayDataType::Float16);
    std::int64_t rows = 1, columns = count, rowStride = count;
    if (fast) {
        const bool outerOnes =
            rank >= 2 && std::all_of(shape.begin(), shape.end() - 2, [](int64_t s) { return s == 1; });
        if (outerOnes) {
            rows = shape[rank - 2];
            columns = shape[rank - 1];
            rowStride = strides[rank - 2];
        } else if (strides != platform::coreml::MLMultiArray::contiguousStrides(shape)) {
            fast = false;
        }
    }
    if (!fast) {
        for (std::int64_t i = 0; i < count; ++i)
            values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
        return values;
    }
    const auto memory = array.offsetOf(0);
    if (type == MLMultiArrayDataType::Float32) {
        const float *base = array.dataPointer<float>() + memory;
        for (std::int64_t r = 0; r < rows; ++r)
            std::memcpy(values.data() + r * columns, base + r * rowStride,
                        static_cast<std::size_t>(columns) * sizeof(float));
        return values;
    }
    const std::uint16_t *base = array.dataPointer<std::uint16_t>() + memory;
    if (rowStride == columns) {
        platform::dsp::convertHalfToFloat(base, values.data(), static_cast<std::size_t>(count));
        return values;
    }
    std::vector<float> spanned(static_cast<std::size_t>((rows - 1) * rowStride + columns));
    platform::dsp::convertHalfToFloat(base, spanned.data(), spanned.size());
    for (std::int64_t r = 0; r < rows; ++r)
        std::memcpy(values.data() + r * columns, spanned.data() + r * rowStride,
                    static_cast<std::size_t>(columns) * sizeof(float));
    return values;
}

} // namespace DuzezorEduzu
