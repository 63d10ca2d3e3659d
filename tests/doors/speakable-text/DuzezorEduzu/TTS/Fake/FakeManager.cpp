// Ways around the blank-text check of a manager's text entry, and entries that keep to it.
#include "DuzezorEduzu/TTS/Fake/FakeManager.h"

namespace DuzezorEduzu {

// Around: speaks whatever it is given.
std::vector<float> FakeManager::synthesize(const std::string &text, float speed) {
    return synthesizer_->run(text, speed);
}

// Around: the parameters run over two lines.
std::vector<float> FakeManager::synthesizeDetailed(std::string_view text,
                                                   float speed) {
    return synthesizer_->run(std::string(text), speed);
}

// Kept: checked first.
std::vector<float> FakeManager::synthesizeChecked(const std::string &text) {
    SpeakableText::require(text);
    return synthesizer_->run(text, 1.0f);
}

// Kept: hands the text to a checked entry.
std::vector<float> FakeManager::synthesizeToFile(const std::string &text, const std::filesystem::path &to) {
    return write(synthesizeChecked(text), to);
}

// Around: the synthesizer's own synthesize is no check.
std::vector<float> FakeManager::synthesizeOnce(const std::string &text) {
    return Synthesizer(models_).synthesize(text, 1.0f);
}

// Not a text entry: phonemes and ids are the caller's own.
std::vector<float> FakeManager::synthesizePhonemes(const std::string &phonemes) {
    return synthesizer_->run(phonemes, 1.0f);
}

} // namespace DuzezorEduzu
