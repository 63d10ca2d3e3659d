// The JSON a model folder or a saved file carries beside the weights, one reader per first byte:
// the Nemotron streaming "metadata.json" (then its usability check), the multilingual one (then the
// values derived from it), the LS-EEND model description (both key spellings, then its validation and
// a round trip), the diarizer's "plda-parameters.json", saved speaker records and chunk embeddings,
// and a saved recognition result. Only each reader's documented errors are caught.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRResult.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.h"
#include "DuzezorEduzu/Diarizer/Clustering/SpeakerJSON.h"
#include "DuzezorEduzu/Diarizer/Core/ChunkEmbedding.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDError.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDMetadata.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerModels.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace DuzezorEduzu;

namespace {

const fs::path &metadataFuzzFolder() {
    static const fs::path folder = fs::temp_directory_path() / ("fuzz-asr-model-metadata-" + std::to_string(::getpid()));
    return folder;
}

fs::path writeMetadataFuzzFile(const std::string &name, std::string_view bytes) {
    const fs::path path = metadataFuzzFolder() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

void readMetadata(unsigned selector, std::string_view file) {
    switch (selector % 6) {
    case 0:
        try {
            NemotronStreamingConfig::fromFile(writeMetadataFuzzFile("metadata.json", file)).checkUsable();
        } catch (const ASRError &) {
        } catch (const nlohmann::json::exception &) {
        }
        break;
    case 1:
        try {
            const auto config = NemotronMultilingualStreamingConfig::fromFile(writeMetadataFuzzFile("metadata.json", file));
            (void)config.chunkSamples();
            for (const char *language : {"en", "en_us", "EN-us", "pt-BR", "", "zz"})
                (void)config.promptId(std::string(language));
            (void)config.promptId(std::nullopt);
        } catch (const ASRError &) {
        } catch (const nlohmann::json::exception &) {
        }
        break;
    case 2:
        try {
            const auto keys = selector & 0x80 ? LSEENDMetadata::KeyDecoding::convertFromSnakeCase
                                              : LSEENDMetadata::KeyDecoding::useDefaultKeys;
            const LSEENDMetadata metadata = LSEENDMetadata::decode(file, keys);
            metadata.validate();
            (void)LSEENDMetadata::decode(metadata.encode(), LSEENDMetadata::KeyDecoding::useDefaultKeys);
        } catch (const LSEENDError &) {
        }
        break;
    case 3:
        writeMetadataFuzzFile("plda-parameters.json", file);
        try {
            (void)OfflineDiarizerModels::loadPLDAPsi(metadataFuzzFolder());
        } catch (const OfflineDiarizationError &) {
        } catch (const nlohmann::json::exception &) {
        }
        break;
    case 4: {
        const nlohmann::json document = nlohmann::json::parse(file, nullptr, false);
        if (document.is_discarded())
            break;
        try {
            (void)SpeakerJSON::encode(SpeakerJSON::decodeSpeaker(document)).dump();
        } catch (const nlohmann::json::exception &) {
        } catch (const std::invalid_argument &) {
        }
        try {
            (void)SpeakerJSON::encode(SpeakerJSON::decodeRawEmbedding(document)).dump();
        } catch (const nlohmann::json::exception &) {
        } catch (const std::invalid_argument &) {
        }
        try {
            (void)ChunkEmbedding::fromJSON(document).toJSON().dump();
        } catch (const nlohmann::json::exception &) {
        } catch (const std::invalid_argument &) {
        }
        break;
    }
    default: {
        const nlohmann::json document = nlohmann::json::parse(file, nullptr, false);
        if (document.is_discarded())
            break;
        try {
            const ASRResult result = document.get<ASRResult>();
            (void)nlohmann::json(result).dump();
        } catch (const nlohmann::json::exception &) {
        }
        break;
    }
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
    fs::create_directories(metadataFuzzFolder());
    readMetadata(data[0], file);
    fs::remove_all(metadataFuzzFolder());
    return 0;
}
