// The piece itself owns the stream's converter and resampler.
class StreamIntake {
    AudioConverter converter_;
    AudioConverter::Stream resampler_{converter_};
};
