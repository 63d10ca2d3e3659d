// An ARPA back-off language model file as the CTC decoder loads it, then scored: every word the file
// defined (with and without each bigram history) and words it never saw. The line reader's chunk
// size is crossed by long inputs, so lines split over two reads are walked too.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using DuzezorEduzu::ARPALanguageModel;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    DuzezorEduzu::AppLogger::setMirrorsToConsole(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("fuzz-arpa-" + std::to_string(::getpid()) + ".arpa");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(std::min<std::size_t>(size, 200000)));
    }
    try {
        const ARPALanguageModel model = ARPALanguageModel::load(path);
        volatile float sink = 0;
        std::size_t scored = 0;
        for (const auto &[word, entry] : model.unigrams) {
            if (++scored > 64)
                break;
            sink = sink + model.score(word, std::nullopt) + model.score("<never-seen>", word);
        }
        scored = 0;
        for (const auto &[history, words] : model.bigrams)
            for (const auto &[word, entry] : words) {
                if (++scored > 64)
                    break;
                sink = sink + model.score(word, history) + model.score(history, word);
            }
        sink = sink + model.score("", std::string()) + model.score("<unk>", std::nullopt);
    } catch (const DuzezorEduzu::ARPAError &) {
    }
    std::filesystem::remove(path);
    return 0;
}
