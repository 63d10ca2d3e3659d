// A family that keeps a converter and a resampler of its own beside its sample buffer.
class EouManagerOwnConverter {
    void appendAudio(const platform::audio::PCMBuffer &buffer, const AudioConverter &shared);
    AudioConverter audioConverter_;
    AudioConverter::Stream audioStream_{audioConverter_};
    std::vector<float> audioBuffer_;
};
