#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxT3Calls.h"

#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSpeechStages.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace DuzezorEduzu::ChatterboxT3Calls {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

platform::sys::NumberCheck chatterboxT3Check(std::string source) {
    return platform::sys::NumberCheck(std::move(source), [](const std::string &message) {
        throw ChatterboxError::processingFailed(message);
    });
}

std::shared_ptr<MLMultiArray> lengthArray(int32_t value) {
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::Int32);
    array->dataPointer<int32_t>()[0] = value;
    return array;
}

} // namespace

const float *textRow(const ChatterboxTables::Table &textEmb, int64_t id) {
    if (id < 0 || id >= textEmb.rows)
        throw ChatterboxError::processingFailed("text id " + std::to_string(id) +
                                                " outside the text embedding table");
    return textEmb.row(id);
}

Prefill runPrefill(const platform::coreml::MLModel &prefill, std::shared_ptr<MLMultiArray> embeds,
                   int inputLength) {
    // The model reads its answer at row inputLength - 1 of the embeddings [rows, length, width].
    const int64_t rows = embeds && embeds->shape().size() == 3 ? embeds->shape()[1] : 0;
    chatterboxT3Check("ChatterboxT3Calls.runPrefill").inRange(int64_t{inputLength}, int64_t{1}, rows, "inputLength");
    const platform::coreml::MLDictionaryFeatureProvider input(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"inputs_embeds", std::move(embeds)},
                                                             {"input_len", lengthArray(inputLength)}});
    Prefill result;
    result.outputs = prefill.prediction(input);
    const std::string missing = "prefill outputs missing";
    result.logits = ChatterboxSpeechStages::requireOutput(*result.outputs, "logits", missing);
    result.kvK = ChatterboxSpeechStages::requireOutput(*result.outputs, "kv_k", missing);
    result.kvV = ChatterboxSpeechStages::requireOutput(*result.outputs, "kv_v", missing);
    return result;
}

std::shared_ptr<platform::coreml::MLState> seedDecodeState(const platform::coreml::MLModel &decode,
                                                           Prefill &prefill, int64_t layerCount,
                                                           int64_t layerElements) {
    // Caches of another size would be copied layer by layer in another layout.
    if (layerCount >= 0 && layerElements >= 0 &&
        layerElements <= INT64_MAX / std::max<int64_t>(layerCount, 1)) {
        const auto expected = static_cast<std::size_t>(layerCount * layerElements);
        ChatterboxSpeechStages::requireOutputCount("kv_k", static_cast<std::size_t>(prefill.kvK->count()),
                                                   expected);
        ChatterboxSpeechStages::requireOutputCount("kv_v", static_cast<std::size_t>(prefill.kvV->count()),
                                                   expected);
    }
    auto state = decode.makeState();
    ChatterboxMLSupport::seedState(*state, *prefill.kvK, *prefill.kvV, layerCount, layerElements);
    prefill = {};
    return state;
}

namespace {

// One or two rows (the guided pair) of one model width: a size past them would allocate gigabytes.
int64_t chatterboxDecodeSize(int64_t value, int64_t most, std::string_view name) {
    return chatterboxT3Check("ChatterboxT3Calls.DecodeStep").inRange(value, int64_t{1}, most, name);
}

} // namespace

DecodeStep::DecodeStep(int64_t rows, int64_t width)
    : embeds_(std::make_shared<MLMultiArray>(std::vector<int64_t>{chatterboxDecodeSize(rows, 16, "rows"), 1,
                                                                  chatterboxDecodeSize(width, 1 << 16, "width")},
                                             MLMultiArrayDataType::Float32)),
      curLen_(lengthArray(0)), input_(std::map<std::string, std::shared_ptr<MLMultiArray>>{
                                   {"inputs_embeds", embeds_}, {"cur_len", curLen_}}) {}

std::shared_ptr<platform::coreml::MLFeatureProvider>
DecodeStep::predict(const platform::coreml::MLModel &decode, platform::coreml::MLState &state, int curLen) {
    // The cache length is a position in the decode state: there is none before the first.
    chatterboxT3Check("ChatterboxT3Calls.DecodeStep").atLeast(curLen, 0, "curLen");
    curLen_->dataPointer<int32_t>()[0] = curLen;
    return decode.prediction(input_, state);
}

} // namespace DuzezorEduzu::ChatterboxT3Calls
