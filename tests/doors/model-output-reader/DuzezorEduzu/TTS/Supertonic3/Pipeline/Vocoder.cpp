// The shared helper hands the array back unchecked too.
const MLMultiArray &wav(const MLFeatureProvider &outputs) {
    return *FeatureFrameArrays::outputArray(outputs, "wav_tts");
}
