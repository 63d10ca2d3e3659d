#pragma once

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/ReusableJointInputProvider.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtHypothesis.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtJointDecision.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.h"
#include "DuzezorEduzu/Shared/ASR/ASRConstants.h"
#include "DuzezorEduzu/Shared/ASR/TokenLanguageFilter.h"

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <memory>
#include <optional>
#include <set>
#include <stop_token>

namespace DuzezorEduzu {

/// A joint probability as a token confidence: clamped to 0...1, 0 when not finite.
float tdtClampedConfidence(float probability);

/// One greedy walk of TdtDecoderV3::decodeWithTimings over the frames [start, end) of one encoder
/// output: the reused model buffers, the running position and the tokens emitted so far.
class TdtDecodingPass {
public:
    /// What the walk reads besides the models; the pointers may be null as in decodeWithTimings.
    struct Request {
        int start = 0;
        int end = 0;
        int globalFrameOffset = 0;
        std::optional<Language> language;
        const Vocabulary *vocabulary = nullptr;
        std::optional<int> emitTokensAfterGlobalFrame;
        std::stop_token stopToken;
    };

    TdtDecodingPass(const TdtConfig &tdt, int encoderHiddenSize, TdtModelInference &modelInference,
                    const EncoderFrameView &frames, const platform::coreml::MLModel &decoderModel,
                    const platform::coreml::MLModel &jointModel, TdtDecoderState &state, Request request);

    /// A fresh utterance starts from zeroed LSTM arrays fed with blank.
    void primeIfFresh();
    /// The main walk: joint decisions frame by frame, skipping blanks, emitting tokens.
    void walkFrames();
    /// The end of the last chunk: a few more decisions on the final frames flush pending tokens.
    void drainLastChunk();
    /// Writes the carried state back and returns what was decoded.
    TdtHypothesis finish(bool isLastChunk, const std::set<int> *punctuationTokenIds);

private:
    // One decision as it will be recorded.
    struct Choice {
        int label = 0;
        float confidence = 0.0f;
        int duration = 0;
    };

    std::shared_ptr<platform::coreml::MLMultiArray> runPredictionNetwork(int token);
    void loadDecoderStep(int token);
    TdtJointDecision runJoint(int frame);
    Choice decide(const TdtJointDecision &decision) const;
    void moveTo(int frame, int duration);
    Choice firstChoiceAt(int t);
    void skipBlanks(int &t, Choice &choice);
    void emit(int t, const Choice &choice);
    void record(int label, int globalFrame, float confidence, int duration);

    const TdtConfig &tdt_;
    TdtModelInference &modelInference_;
    const EncoderFrameView &frames_;
    const platform::coreml::MLModel &decoderModel_;
    const platform::coreml::MLModel &jointModel_;
    TdtDecoderState &state_;
    Request request_;
    int lastFrame_;

    std::shared_ptr<platform::coreml::MLMultiArray> targets_;
    std::shared_ptr<platform::coreml::MLMultiArray> targetLength_;
    std::shared_ptr<platform::coreml::MLMultiArray> encoderStep_;
    std::shared_ptr<platform::coreml::MLMultiArray> decoderStep_;
    std::unique_ptr<ReusableJointInputProvider> jointInput_;
    std::shared_ptr<platform::coreml::MLMultiArray> tokenIdBacking_;
    std::shared_ptr<platform::coreml::MLMultiArray> tokenProbBacking_;
    std::shared_ptr<platform::coreml::MLMultiArray> durationBacking_;
    float *encoderDestPtr_ = nullptr;
    std::int64_t encoderDestStride_ = 1;

    // Written back by finish(), so a failed call leaves the caller's last token as it was.
    std::optional<int> lastToken_;
    // The frame after the current decision, and the frame the joint network reads next.
    int next_;
    int jointFrame_;
    int emitted_ = 0;
    int lastEmissionFrame_ = -1;
    int symbolsAtFrame_ = 0;
    TdtHypothesis hypothesis_;
};

} // namespace DuzezorEduzu
