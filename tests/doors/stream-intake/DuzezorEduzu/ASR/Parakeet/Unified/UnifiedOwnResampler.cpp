// A raw resampler held by pointer, and a converter made on the spot for a live buffer.
class UnifiedOwnResampler {
    std::unique_ptr<platform::audio::Resampler> resampler_;
    StreamIntake intake_;
};

std::vector<float> convertLive(const platform::audio::PCMBuffer &buffer) {
    const DuzezorEduzu::AudioConverter converter;
    return converter.resampleBuffer(buffer);
}
