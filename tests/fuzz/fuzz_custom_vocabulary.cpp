// A user's custom vocabulary file through the three loaders: the JSON document, the line format
// ("term: alias, alias", "#" comments) and the loader that picks one by the first byte. Each loaded
// term is looked at as the rescorer would. Only the documented LoadError is caught.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using DuzezorEduzu::CustomVocabularyContext;

namespace {

void useVocabulary(const CustomVocabularyContext &context) {
    volatile std::size_t sink = 0;
    for (const auto &term : context.terms) {
        sink = sink + term.text().size() + term.textLowercased().size() + term.toJson().dump().size();
        if (term.aliases())
            for (const auto &alias : *term.aliases())
                sink = sink + alias.size();
        if (term.tokenIds())
            sink = sink + term.tokenIds()->size();
        if (term.ctcTokenIds())
            sink = sink + term.ctcTokenIds()->size();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    DuzezorEduzu::AppLogger::setMirrorsToConsole(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("fuzz-custom-vocabulary-" + std::to_string(::getpid()) + ".txt");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(std::min<std::size_t>(size, 65536)));
    }
    for (auto loader : {&CustomVocabularyContext::loadVocabularyFile, &CustomVocabularyContext::load,
                        &CustomVocabularyContext::loadFromSimpleFormat}) {
        try {
            useVocabulary(loader(path));
        } catch (const CustomVocabularyContext::LoadError &) {
        }
    }
    std::filesystem::remove(path);
    return 0;
}
