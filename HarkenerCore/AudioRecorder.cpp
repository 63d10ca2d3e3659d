#include "HarkenerCore/AudioRecorder.h"

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/audio/AudioInput.h"
#include "platform/audio/PCMBuffer.h"
#include "platform/audio/PulseCapture.h"
#include "platform/audio/Resampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace HarkenerCore {

namespace {

const DuzezorEduzu::AppLogger &recorderLogger() {
    static const DuzezorEduzu::AppLogger logger("AudioRecorder");
    return logger;
}

} // namespace

AudioRecorder::AudioRecorder(std::optional<std::filesystem::path> recordingURL,
                             std::unique_ptr<platform::audio::AudioInput> input)
    : recordingURL_(std::move(recordingURL)),
      input_(input ? std::move(input) : std::make_unique<platform::audio::PulseCapture>()),
      store_(std::make_shared<SampleStore>()) {
    input_->setOnEnd([this](const std::string &) { reportCaptureFailure(); });
}

AudioRecorder::~AudioRecorder() {
    input_->stop();
}

void AudioRecorder::setOnLevel(LevelCallback callback) {
    std::lock_guard lock(callbackMutex_);
    onLevel_ = std::move(callback);
}

void AudioRecorder::setOnLevels(LevelsCallback callback) {
    std::lock_guard lock(callbackMutex_);
    onLevels_ = std::move(callback);
}

void AudioRecorder::setOnFailure(FailureCallback callback) {
    std::lock_guard lock(callbackMutex_);
    onFailure_ = std::move(callback);
}

void AudioRecorder::reportCaptureFailure() {
    if (captureFailureReported_.exchange(true))
        return;
    if (const auto text = failure())
        tellFailure(*text);
}

void AudioRecorder::reportFileFailure() {
    if (fileFailureReported_.exchange(true))
        return;
    if (const auto text = currentStore()->recordingFailure())
        tellFailure(*text);
}

void AudioRecorder::tellFailure(const std::string &text) {
    FailureCallback onFailure;
    {
        std::lock_guard lock(callbackMutex_);
        onFailure = onFailure_;
    }
    if (onFailure)
        onFailure(text);
}

std::shared_ptr<SampleStore> AudioRecorder::currentStore() {
    std::lock_guard lock(mutex_);
    return store_;
}

void AudioRecorder::start() {
    std::lock_guard operation(operationMutex_);
    if (isRecording_)
        return;
    const platform::audio::AudioFormat format = input_->open();
    std::unique_ptr<platform::audio::Resampler> converter;
    try {
        if (!format.isValid())
            throw AudioRecorderError::unsupportedFormat();
        converter = std::make_unique<platform::audio::Resampler>(format.sampleRate, 16000.0);
    } catch (...) {
        input_->stop();
        throw AudioRecorderError::unsupportedFormat();
    }
    {
        std::lock_guard lock(mutex_);
        // The last recording stays the readable one until the microphone really runs: a start that
        // fails leaves its samples and its file as they were. What arrives meanwhile waits.
        starting_ = true;
        early_.clear();
        captureFailureReported_ = false;
        fileFailureReported_ = false;
        converter_ = std::move(converter);
        inputRate_ = format.sampleRate;
        slicePeak_ = 0;
        sliceFrames_ = 0;
        nonFiniteTold_ = false;
    }
    try {
        input_->start([this](const platform::audio::PCMBuffer &buffer) { append(buffer); });
    } catch (...) {
        std::lock_guard lock(mutex_);
        starting_ = false;
        converter_.reset();
        early_.clear();
        throw;
    }
    // Made (with its file) only now; outside the lock, which the capture thread takes.
    auto store = std::make_shared<SampleStore>(recordingURL_);
    {
        std::lock_guard lock(mutex_);
        store->append(early_);
        early_.clear();
        store_ = std::move(store);
        // A file that could not be made shows through failure() as the start returns.
        fileFailedAtStart_ = store_->recordingFailure().has_value();
        starting_ = false;
    }
    isRecording_ = true;
}

void AudioRecorder::append(const platform::audio::PCMBuffer &buffer) {
    const uint32_t frames = buffer.frameLength();
    if (frames == 0 || !buffer.floatChannelData(0))
        return;
    const uint32_t channels = buffer.format().channelCount;
    std::vector<float> peaks;
    float sumOfSquares = 0;
    bool tellNonFinite = false;
    std::shared_ptr<SampleStore> store;
    bool fileFailedAtStart = false;
    {
        std::lock_guard lock(mutex_);
        store = starting_ ? nullptr : store_;
        fileFailedAtStart = fileFailedAtStart_;
        if (converter_) {
            const auto slice = std::max<int64_t>(static_cast<int64_t>(inputRate_ * levelSliceSeconds), 1);
            mono_.resize(frames);
            for (uint32_t i = 0; i < frames; ++i) {
                float sum = 0;
                for (uint32_t c = 0; c < channels; ++c)
                    sum += buffer.floatChannelData(c)[i];
                const float mono = channels > 0 ? sum / static_cast<float>(channels) : 0.0f;
                // One NaN or infinity from a filter of the sound server would make the recogniser
                // refuse the whole piece it falls in; the recording keeps a silent sample instead.
                if (std::isfinite(mono)) {
                    mono_[i] = mono;
                } else {
                    mono_[i] = 0.0f;
                    tellNonFinite = tellNonFinite || !std::exchange(nonFiniteTold_, true);
                }
                slicePeak_ = std::max(slicePeak_, std::fabs(mono));
                if (++sliceFrames_ == slice) {
                    peaks.push_back(std::min(slicePeak_, 1.0f));
                    slicePeak_ = 0;
                    sliceFrames_ = 0;
                }
                // A NaN counts as silence here, as it does for the peak: the level stays a number.
                if (!std::isnan(mono))
                    sumOfSquares += mono * mono;
            }
            converted_.clear();
            converter_->process(mono_.data(), frames, converted_);
            if (starting_)
                early_.insert(early_.end(), converted_.begin(), converted_.end());
            else
                store_->append(converted_);
        }
    }
    if (tellNonFinite)
        recorderLogger().warning(
            "The captured audio holds a sample that is not a finite number; such samples "
            "are recorded as silence");
    LevelCallback onLevel;
    LevelsCallback onLevels;
    {
        std::lock_guard lock(callbackMutex_);
        onLevel = onLevel_;
        onLevels = onLevels_;
    }
    if (onLevel) {
        const float power = std::max(sumOfSquares / static_cast<float>(frames), 1e-10f);
        onLevel(std::clamp((10.0f * std::log10(power) + 50.0f) / 40.0f, 0.0f, 1.0f));
    }
    if (onLevels && !peaks.empty())
        onLevels(peaks);
    // The file's writes run on the store's own queue; a failure there shows on a later buffer.
    if (store && !fileFailureReported_ && !fileFailedAtStart && store->recordingFailure())
        reportFileFailure();
}

int64_t AudioRecorder::stop() {
    std::lock_guard operation(operationMutex_);
    if (isRecording_) {
        input_->stop();
        isRecording_ = false;
        std::shared_ptr<SampleStore> store;
        {
            std::lock_guard lock(mutex_);
            if (converter_) {
                converted_.clear();
                converter_->flush(converted_);
                store_->append(converted_);
                converter_.reset();
            }
            store = store_;
        }
        store->closeFile();
    }
    return currentStore()->count();
}

int64_t AudioRecorder::sampleCount() {
    return currentStore()->count();
}

std::vector<float> AudioRecorder::samples(int64_t from, int64_t to) {
    return currentStore()->samples(from, to);
}

void AudioRecorder::discard(int64_t before) {
    currentStore()->discard(before);
}

std::optional<std::string> AudioRecorder::failure() {
    auto capture = input_->failure();
    auto recording = currentStore()->recordingFailure();
    if (capture && recording)
        return *capture + "; " + *recording;
    return capture ? capture : recording;
}

std::optional<std::string> AudioRecorder::recordingFailure() {
    return currentStore()->recordingFailure();
}

std::vector<float> AudioRecorder::toModelRate(const std::vector<float> &samples, double sampleRate) {
    if (samples.empty())
        return {};
    // The rates a capture format may have: a rate below 1 Hz would be converted into gigabytes (0.5 Hz
    // rounds to 1, each sample becoming 16000), and one past the range into nothing worth having.
    if (!(sampleRate >= platform::audio::AudioFormat::kMinimumSampleRate &&
          sampleRate <= platform::audio::AudioFormat::kMaximumSampleRate))
        return {};
    if (static_cast<int64_t>(sampleRate) == 16000)
        return samples;
    try {
        platform::audio::Resampler converter(sampleRate, 16000.0);
        std::vector<float> out;
        converter.process(samples.data(), samples.size(), out);
        converter.flush(out);
        return out;
    } catch (...) {
        return {};
    }
}

} // namespace HarkenerCore
