// The recognisers' vocabulary and tokenizer files. The first byte picks the reader, the rest is the
// file: Parakeet "parakeet_vocab.json", the Parakeet-like family "vocab.json", the token vocabulary of
// Paraformer and SenseVoice, Cohere's "vocab.json", the streaming id-to-piece vocabulary (EOU,
// Nemotron, Unified) with its multilingual tags and the stray-blank check, the CTC keyword model's
// "vocab.json" and the BPE "tokenizer.json" behind it. What loads is then used: pieces decoded,
// a short text encoded. Only each reader's documented errors are caught.
#include "DuzezorEduzu/ASR/Cohere/CohereAsrError.h"
#include "DuzezorEduzu/ASR/Cohere/CoherePipeline.h"
#include "DuzezorEduzu/ASR/Paraformer/ParaformerModels.h"
#include "DuzezorEduzu/ASR/Parakeet/ParakeetLanguageModels.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcModels.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcTokenizer.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/PlainVocabularyReader.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Tokenizer.h"
#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceModels.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/ModelIO/TokenVocabularyJson.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace DuzezorEduzu;

namespace {

// One folder per process, emptied after every input.
const fs::path &vocabularyFuzzFolder() {
    static const fs::path folder = fs::temp_directory_path() / ("fuzz-asr-vocabulary-" + std::to_string(::getpid()));
    return folder;
}

void writeVocabularyFuzzFile(const fs::path &path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Ids that exist, ids around them and ids that do not.
std::vector<std::int64_t> probeIds(std::string_view file) {
    std::vector<std::int64_t> ids{0, 1, -1, 2, 1024, INT64_MAX, INT64_MIN};
    for (std::size_t i = 0; i < std::min<std::size_t>(file.size(), 16); ++i)
        ids.push_back(static_cast<unsigned char>(file[i]));
    return ids;
}

// The one-pass reader of the usual file reads only what a full parse reads the same way.
void plainReadMatchesFullParse(std::string_view file) {
    const auto plain = readPlainVocabulary(file);
    if (!plain)
        return;
    std::map<std::int64_t, std::string> parsed;
    const nlohmann::json document = nlohmann::json::parse(file); // throws, and fails the run, if it differs
    if (!document.is_object())
        std::abort();
    for (auto member = document.begin(); member != document.end(); ++member)
        if (const auto id = StringUtils::parseSignedDecimal(member.key()))
            parsed.emplace(*id, member.value().get<std::string>());
    if (parsed != *plain)
        std::abort();
}

void readVocabulary(unsigned selector, std::string_view file) {
    const fs::path &folder = vocabularyFuzzFolder();
    const std::vector<std::int64_t> ids = probeIds(file);
    switch (selector % 9) {
    case 0:
        writeVocabularyFuzzFile(folder / "parakeet_vocab.json", file);
        try {
            (void)AsrModels::parseVocabulary(folder / "parakeet_vocab.json");
        } catch (const AsrModelsError &) {
        }
        break;
    case 1:
        writeVocabularyFuzzFile(folder / "vocab.json", file);
        try {
            (void)ParakeetLanguageModelsSupport::parseVocabularyFile(folder / "vocab.json");
        } catch (const AsrModelsError &) {
        }
        break;
    case 2:
        (void)TokenVocabularyJson::parse(file);
        writeVocabularyFuzzFile(folder / "vocab.json", file);
        try {
            (void)(selector & 0x80 ? ParaformerModels::loadVocabulary(folder)
                                   : SenseVoiceModels::loadVocabulary(folder));
        } catch (const ASRError &) {
        }
        break;
    case 3:
        writeVocabularyFuzzFile(folder / "vocab.json", file);
        try {
            (void)CoherePipeline::loadVocabulary(folder);
        } catch (const CohereAsrError &) {
        } catch (const nlohmann::json::exception &) {
        }
        break;
    case 4:
        plainReadMatchesFullParse(file);
        writeVocabularyFuzzFile(folder / "vocab.json", file);
        try {
            const auto tokenizer = Tokenizer::load(folder / "vocab.json");
            (void)tokenizer->decode(std::span<const std::int64_t>(ids));
            for (const std::int64_t id : ids)
                (void)tokenizer->piece(id);
        } catch (const TokenizerError &) {
        } catch (const nlohmann::json::exception &) {
        }
        break;
    case 5: {
        writeVocabularyFuzzFile(folder / "tokenizer.json", file);
        const std::string blank = R"({"blank_idx": )" + std::to_string(ids.back()) + "}";
        writeVocabularyFuzzFile(folder / "metadata.json", blank);
        (void)StreamingNemotronMultilingualAsrManager::tokenizerHasCorruptBlankEntry(folder / "tokenizer.json",
                                                                                    folder / "metadata.json");
        try {
            const NemotronMultilingualTokenizer tokenizer(folder / "tokenizer.json",
                                                          std::set<std::int64_t>(ids.begin() + 7, ids.end()));
            (void)tokenizer.decode(std::span<const std::int64_t>(ids));
            for (const char *language : {"en", "de", "", "<>"})
                (void)tokenizer.langTagTokenId(language);
        } catch (const TokenizerError &) {
        } catch (const nlohmann::json::exception &) {
        }
        break;
    }
    case 6:
        writeVocabularyFuzzFile(folder / "vocab.json", file);
        try {
            (void)CtcModels::loadVocabulary(folder);
        } catch (const nlohmann::json::exception &) {
        }
        break;
    default:
        writeVocabularyFuzzFile(folder / "tokenizer.json", file);
        try {
            const auto tokenizer = CtcTokenizer::load(folder);
            for (const char *text : {"Hello world", "  ", "Ünïcödé ﬁ straße", "a"})
                (void)tokenizer->encodeVariants(text);
        } catch (const CtcTokenizer::Error &) {
        }
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    AppLogger::setMirrorsToConsole(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view file(reinterpret_cast<const char *>(data) + 1, std::min<std::size_t>(size - 1, 65536));
    const fs::path &folder = vocabularyFuzzFolder();
    fs::create_directories(folder);
    readVocabulary(data[0], file);
    fs::remove_all(folder);
    return 0;
}
