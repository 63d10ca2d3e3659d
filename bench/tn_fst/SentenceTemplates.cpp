#include "SentenceTemplates.h"

#include <random>

namespace lexaro::bench {

std::vector<std::string> templatedSentences(const SentenceShapes &shapes, unsigned seed, int count) {
    std::mt19937 random(seed);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        const std::string &shape = shapes.templates[static_cast<std::size_t>(i) % shapes.templates.size()];
        std::string sentence;
        std::size_t slot = 0;
        for (char c : shape) {
            if (c != '#') {
                sentence += c;
                continue;
            }
            const auto &choices =
                shapes.values[(static_cast<std::size_t>(i) + slot++) % shapes.values.size()];
            sentence += choices[random() % choices.size()];
        }
        out.push_back(sentence);
    }
    return out;
}

} // namespace lexaro::bench
