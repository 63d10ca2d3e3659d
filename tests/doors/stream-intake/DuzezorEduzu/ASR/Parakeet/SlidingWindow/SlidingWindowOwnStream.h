// The sliding-window recogniser keeping a resampler of its own beside its retained samples.
class SlidingWindowOwnStream {
    const AudioConverter audioConverter_;
    AudioConverter::Stream audioStream_{audioConverter_};
    FrontTrimmedBuffer<float> sampleBuffer_;
};
