#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.h"
#include "DuzezorEduzu/Shared/Download/CallerFolder.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/AssetDownloader.h"
#include "DuzezorEduzu/Shared/Download/BusyHub.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/CachedFileWrite.h"
#include "DuzezorEduzu/Shared/Download/Cancellation.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Download/DownloadConfig.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "DuzezorEduzu/Shared/Download/HubAddress.h"
#include "DuzezorEduzu/Shared/Download/ModelCompleteness.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneModelCacheMigrationCoordinator.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/KokoroAneLexicon.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmmTables.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneConstants.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.h"
#include "DuzezorEduzu/TTS/Shared/LexiconAssetCache.h"
#include "DuzezorEduzu/TTS/Shared/TtsCacheDirectory.h"
#include "DuzezorEduzu/TTS/Shared/VoiceNameCleaning.h"
#include "platform/sys/RegularFile.h"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <exception>
#include <functional>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

namespace DuzezorEduzu::KokoroAneResourceDownloader {

namespace fs = std::filesystem;

namespace {

namespace KokoroDownloadConstants = KokoroAneConstants;

constexpr std::string_view kokoroRemoteRepo = "VoxtaneInference/kokoro-82m-coreml";
constexpr std::size_t kokoroVoicePackBytes =
    static_cast<std::size_t>(KokoroDownloadConstants::voicePackRows) *
    KokoroDownloadConstants::voicePackCols * sizeof(float);

// A complete compiled model folder holds all of these.
const AppLogger &kokoroDownloaderLogger() {
    static const AppLogger logger(AppLogger::defaultSubsystem(), "KokoroAneResourceDownloader");
    return logger;
}

fs::path kokoroModelsFolder(const std::optional<fs::path> &directory) {
    if (directory)
        return callerFolder(*directory);
    return TtsCacheDirectory::ensure() / modelsSubdirectory;
}

fs::path kokoroSharedFolder(const fs::path &modelsFolder) {
    return modelsFolder / folderName(Repo::kokoro);
}

// Whatever stands at the place counts, a dangling link as well: it is the cache's to replace.
bool kokoroItemExists(const fs::path &path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

std::string kokoroRemoteURL(const std::string &path) {
    return HubAddress::file(kokoroRemoteRepo, "main", path);
}

std::string kokoroDescribeCurrent() {
    return DownloadError::describe(std::current_exception());
}

// Called inside a catch block: a stop, whatever layer raised it, surfaces as the cancellation it is
// instead of a missing asset.
void kokoroRethrowCancellation(const std::stop_token &stop) {
    Cancellation::rethrowIfCancellation(std::current_exception(), stop);
}

std::string_view kokoroBytesView(const std::vector<std::uint8_t> &body) {
    return {reinterpret_cast<const char *>(body.data()), body.size()};
}

// The direct fetch of one file, checked by its reader and stored by the same write, with its "Cached" line.
void kokoroFetchAndStore(const std::string &url, const std::string &description, const fs::path &destination,
                         const HubFileCheck &check, const ModelHub::CallOptions &options) {
    const std::size_t size = AssetDownloader::fetchInto(url, description, HFClient::session(),
                                                        kokoroDownloaderLogger(), check, destination, options.stop);
    kokoroDownloaderLogger().info("Cached " + destination.filename().string() + " (" + std::to_string(size / 1024) +
                                  " KB)");
}

// A front-end file fetched on its own: fetched when nothing stands at its place; a cached copy its
// reader refuses (cut short, a page, a dangling link, a folder, a pipe) is fetched once more through the
// shared recovery.
void kokoroEnsurePlainFile(const fs::path &destination, const std::string &description,
                           const std::function<void()> &fetch, const HubFileCheck &check,
                           const ModelHub::CallOptions &options) {
    const CachedCopy copy{description, {destination}, fetch, &kokoroDownloaderLogger(), options.stop};
    copy.fetchMissing([&] { return kokoroItemExists(destination); });
    copy.use<void>([&] { check.checkFile(destination); });
}

std::span<const uint8_t> kokoroBytesSpan(std::string_view bytes) {
    return {reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()};
}

// A Mandarin front-end file as the store's load reads it, each file by its own reader.
HubFileCheck kokoroMandarinCheck(const std::string &name) {
    namespace Names = KokoroDownloadConstants;
    if (name == Names::g2pPinyinSingleFile)
        return HubFileCheck::ofBytes(
            [](std::string_view bytes) { MandarinPinyinDict::parseSingles(kokoroBytesSpan(bytes)); });
    if (name == Names::g2pPinyinPhrasesFile)
        return HubFileCheck::ofBytes(
            [](std::string_view bytes) { MandarinPinyinDict::parsePhrases(kokoroBytesSpan(bytes)); });
    if (name == Names::jiebaHmmStartFile)
        return HubFileCheck::ofBytes(
            [](std::string_view bytes) { MandarinJiebaHmmTables::parseStart(kokoroBytesSpan(bytes)); });
    if (name == Names::jiebaHmmTransFile)
        return HubFileCheck::ofBytes(
            [](std::string_view bytes) { MandarinJiebaHmmTables::parseTrans(kokoroBytesSpan(bytes)); });
    if (name == Names::jiebaHmmEmitFile)
        return HubFileCheck::ofBytes(
            [](std::string_view bytes) { MandarinJiebaHmmTables::parseEmit(kokoroBytesSpan(bytes)); });
    if (name == Names::g2pwVocabFile)
        return HubFileCheck::ofFile([](const fs::path &file) { MandarinBertTokenizer::load(file); });
    if (name == Names::g2pwPolyphonicCharsFile)
        return HubFileCheck::ofFile([](const fs::path &file) { MandarinPolyphoneCatalog::load(file); });
    throw std::logic_error("no reader for the Mandarin file " + name);
}

// A lexicon as its reader takes it: the English one as the lexicon cache decodes it (its "lower" words
// are what it is for); the French and Spanish ones as their front ends load them.
HubFileCheck kokoroLexiconCheck(const std::string &name) {
    if (name == LexiconAssetCache::fileName)
        return HubFileCheck::ofBytes(LexiconAssetCache::CachePayload::requireWords);
    return HubFileCheck::ofFile([](const fs::path &file) { KokoroAneLexicon::load(file); });
}

bool kokoroBundleComplete(const fs::path &bundle) {
    return ModelCompleteness::isCompleteBundle(bundle);
}

bool kokoroIsPlainFileName(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

fs::path kokoroLexiconFile(const std::string &name, const std::optional<fs::path> &directory,
                           const ModelHub::CallOptions &options) {
    const auto folder = kokoroSharedFolder(kokoroModelsFolder(directory));
    fs::create_directories(folder);
    // A copy its reader refuses (cut short, a page stored in its place) is fetched again.
    try {
        return AssetDownloader::ensureUsable({name, kokoroRemoteURL(name), folder / name, true,
                                              AssetDownloader::TransferMode::data(), kokoroLexiconCheck(name)},
                                             HFClient::session(), kokoroDownloaderLogger(), options.stop);
    } catch (const AssetDownloader::UnusableBody &refused) {
        // The front end's own error, as its load raises it; any other refusal as the fetch reported it.
        try {
            refused.rethrowRefusal();
        } catch (const KokoroAneError &) {
            throw;
        } catch (...) {
        }
        throw;
    }
}

// A voice pack is exactly 522240 bytes of floats: a shorter file was cut short.
std::optional<std::string> kokoroVoicePackSizeProblem(std::uintmax_t size) {
    if (size == kokoroVoicePackBytes)
        return std::nullopt;
    return "holds " + std::to_string(size) + " bytes, not " + std::to_string(kokoroVoicePackBytes);
}

void kokoroRequireVoicePack(const fs::path &file) {
    platform::sys::requireRegularFile(file);
    if (const auto problem = kokoroVoicePackSizeProblem(fs::file_size(file)))
        throw KokoroAneError::downloadFailed("voice pack " + file.string() + " " + *problem);
}

// The voice pack from the hub, as is or converted from its JSON form, written whole.
void kokoroFetchVoicePack(const std::string &name, const std::string &cleaned, const std::string &relative,
                          const fs::path &destination, KokoroAneVariant variant,
                          const ModelHub::CallOptions &options);

} // namespace

fs::path repositoryDirectory(KokoroAneVariant variant, const std::optional<fs::path> &directory) {
    return kokoroModelsFolder(directory) / folderName(repo(variant));
}

fs::path ensureModels(KokoroAneVariant variant, const std::optional<fs::path> &directory,
                      DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options) {
    const auto modelsFolder = kokoroModelsFolder(directory);
    const auto repoDirectory = repositoryDirectory(variant, modelsFolder);
    const Repo variantRepo = repo(variant);
    const auto required = ModelNames::getRequiredModelNames(variantRepo);

    KokoroAneModelCacheMigrationCoordinator::shared().repairIfNeeded(variantRepo, modelsFolder, repoDirectory,
                                                                     progressHandler, options);

    const std::string raw(rawValue(variant));
    if (ModelCompleteness::isComplete(repoDirectory, required)) {
        kokoroDownloaderLogger().info("Kokoro models (" + raw + ") found in cache at " +
                                      repoDirectory.string());
        return repoDirectory;
    }
    kokoroDownloaderLogger().info("Downloading Kokoro models (" + raw + ") from HuggingFace...");
    ModelHub::download(variantRepo, modelsFolder, std::nullopt, {}, DownloadConfig::defaultConfig(),
                       std::move(progressHandler), std::nullopt, options);
    return repoDirectory;
}

fs::path ensureVoicePack(const std::string &name, const fs::path &repoDirectory, KokoroAneVariant variant,
                         const ModelHub::CallOptions &options) {
    const std::string cleaned = cleanedVoiceName(name);
    if (cleaned.empty())
        throw KokoroAneError::downloadFailed("Invalid voice name: " + name);
    const std::string relative = (useVoicesSubdir(variant) ? "voices/" : "") + cleaned + ".bin";
    const auto destination = repoDirectory / relative;
    // A cut copy is fetched once more, with the old one set aside until a new one is in.
    const CachedCopy copy{
        "voice pack '" + cleaned + "'",
        {destination},
        [&] { kokoroFetchVoicePack(name, cleaned, relative, destination, variant, options); },
        &kokoroDownloaderLogger(),
        options.stop};
    copy.fetchMissing([&] { return kokoroItemExists(destination); });
    copy.use<void>([&] { kokoroRequireVoicePack(destination); });
    return destination;
}

namespace {

// The language letter of a voice name ("af_heart": 'a'), none for a name of another shape.
std::optional<char> kokoroVoiceLanguage(std::string_view name) {
    const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    if (name.size() >= 3 && lower(name[0]) && lower(name[1]) && name[2] == '_')
        return name[0];
    return std::nullopt;
}

// The language letters a variant speaks, for a name that carries none.
std::string kokoroVariantLanguages(KokoroAneVariant variant) {
    switch (variant) {
    case KokoroAneVariant::english:
        return "ab";
    case KokoroAneVariant::mandarin:
        return "z";
    case KokoroAneVariant::japanese:
        return "j";
    case KokoroAneVariant::spanish:
        return "e";
    case KokoroAneVariant::french:
        return "f";
    }
    return "";
}

// The voices of the asked voice's language that can be had: the known ones and the whole packs already
// in the folder (voices spoken before), never the asked voice itself.
std::vector<std::string> kokoroVoicesOfLanguage(const std::string &cleaned, KokoroAneVariant variant,
                                                const fs::path &voiceFolder) {
    const auto own = kokoroVoiceLanguage(cleaned);
    const std::string languages = own ? std::string(1, *own) : kokoroVariantLanguages(variant);
    const auto speaks = [&](std::string_view voice) {
        const auto language = kokoroVoiceLanguage(voice);
        return language && languages.find(*language) != std::string::npos && voice != cleaned;
    };
    std::vector<std::string> voices;
    for (auto each : allKokoroAneVariantCases)
        for (auto voice : knownVoices(each))
            if (speaks(voice))
                voices.emplace_back(voice);
    std::error_code error;
    for (fs::directory_iterator entry(voiceFolder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code sizeError;
        const auto stem = entry->path().stem().string();
        if (entry->path().extension() == ".bin" && speaks(stem) && entry->is_regular_file(sizeError) &&
            entry->file_size(sizeError) == kokoroVoicePackBytes && !sizeError)
            voices.push_back(stem);
    }
    std::sort(voices.begin(), voices.end());
    voices.erase(std::unique(voices.begin(), voices.end()), voices.end());
    return voices;
}

// Fetches one form of a voice pack, waiting out a busy hub (429, 5xx). Only a hub that answers that it
// has no such file (404), or an address that cannot be built, leaves the form missing: the result is
// what the hub said. Any other failure (a hub still busy, no connection, a refusal such as 403, a page
// with a success status) tells nothing about the voice and is reported as the failed download it is,
// naming the status or the reason.
// A form the hub holds damaged (its reader refuses the body) is reported through `damaged`, naming it.
std::optional<std::string> kokoroFetchVoiceForm(const std::function<void()> &fetch, const std::string &voice,
                                                const std::string &remote, const std::stop_token &stop,
                                                const std::function<void(const std::string &reason)> &damaged) {
    try {
        BusyHub::waitOut(fetch, "voice pack '" + voice + "'", kokoroDownloaderLogger(), stop);
        return std::nullopt;
    } catch (...) {
        kokoroRethrowCancellation(stop);
        const auto failure = std::current_exception();
        try {
            std::rethrow_exception(failure);
        } catch (const AssetDownloader::UnusableBody &error) {
            damaged(error.reason());
            return std::nullopt;
        } catch (const AssetDownloader::Error &error) {
            if (error.statusCode() == 404)
                return "HTTP 404" + (error.hubMessage() ? " (" + *error.hubMessage() + ")" : std::string()) +
                       " for " + remote;
        } catch (const ModelRegistry::Error &) {
            // A letter a URL cannot hold as written: that form cannot be asked for, as a 404 would say.
            return "no address for " + remote;
        } catch (...) {
        }
        throw KokoroAneError::downloadFailed("voice pack '" + voice +
                                             "': " + DownloadError::describe(failure));
    }
}

void kokoroFetchVoicePack(const std::string &name, const std::string &cleaned, const std::string &relative,
                          const fs::path &destination, KokoroAneVariant variant,
                          const ModelHub::CallOptions &options) {
    fs::create_directories(destination.parent_path());

    const Repo variantRepo = repo(variant);
    const std::string raw(rawValue(variant));
    const auto &logger = kokoroDownloaderLogger();
    logger.info("Downloading voice pack '" + cleaned + "' (" + raw + ") from HuggingFace...");

    // What each form came to: the hub's answer when it lacks the form, the damage when it is unusable.
    std::vector<std::string> answers;
    std::vector<std::string> damage;
    std::optional<std::vector<std::uint8_t>> body;
    const auto sub = subPath(variantRepo);
    const std::string remote = sub ? std::string(*sub) + "/" + relative : relative;
    const auto packCheck = HubFileCheck::ofBytes([](std::string_view bytes) {
        if (const auto problem = kokoroVoicePackSizeProblem(bytes.size()))
            throw std::runtime_error(*problem);
    });
    if (auto answer = kokoroFetchVoiceForm(
            [&] {
                body = AssetDownloader::fetchData(kokoroRemoteURL(remote), cleaned + " voice pack",
                                                  HFClient::session(), logger, packCheck, options.stop);
            },
            cleaned, remote, options.stop,
            [&](const std::string &reason) { damage.push_back("the hub's " + remote + " " + reason); }))
        answers.push_back(std::move(*answer));
    if (body) {
        writeCachedFile(destination, kokoroBytesView(*body));
        logger.info("Downloaded voice pack '" + cleaned + "' (" + std::to_string(body->size() / 1024) +
                    " KB)");
        return;
    }
    // A voice the hub holds in a damaged form is reported as damaged, naming the file, not as missing.
    const auto unavailable = [&]() -> KokoroAneError {
        if (!damage.empty()) {
            std::string detail = "voice '" + name + "': ";
            for (std::size_t i = 0; i < damage.size(); ++i)
                detail += (i ? "; " : "") + damage[i];
            for (const auto &answer : answers)
                detail += "; the hub answered " + answer;
            return KokoroAneError::invalidVoicePack(detail);
        }
        std::string said;
        for (std::size_t i = 0; i < answers.size(); ++i)
            said += (i ? "; " : "") + answers[i];
        return KokoroAneError::voiceNotFound(
            name, variant, kokoroVoicesOfLanguage(cleaned, variant, destination.parent_path()), said);
    };
    if (variantRepo != Repo::kokoroAne)
        throw unavailable();

    std::optional<std::vector<std::uint8_t>> json;
    std::optional<KokoroAneVoicePack> pack;
    const std::string jsonRemote = "voices/" + cleaned + ".json";
    // The JSON form's reader is its check; what it read is kept.
    const auto jsonCheck =
        HubFileCheck::ofBytes([&](std::string_view bytes) { pack.emplace(KokoroAneVoicePack::loadFromJSON(bytes)); });
    if (auto answer = kokoroFetchVoiceForm(
            [&] {
                json = AssetDownloader::fetchData(kokoroRemoteURL(jsonRemote), cleaned + " voice pack (json)",
                                                  HFClient::session(), logger, jsonCheck, options.stop);
            },
            cleaned, jsonRemote, options.stop, [&](const std::string &reason) {
                damage.push_back("the hub's " + jsonRemote + " cannot be read (" + reason + ")");
            })) {
        answers.push_back(std::move(*answer));
        throw unavailable();
    }
    if (!json)
        throw unavailable();
    const auto binary = pack->binaryData();
    writeCachedFile(destination, std::string_view(reinterpret_cast<const char *>(binary.data()), binary.size()));
    logger.info("Converted voice pack '" + cleaned + "' from voices/" + cleaned + ".json (" +
                std::to_string(json->size() / 1024) + " KB → 510 KB)");
}

} // namespace

fs::path ensureLexiconCache(const std::string &name, const std::optional<fs::path> &directory,
                            const ModelHub::CallOptions &options) {
    // The name is joined to the cache folder: it must not climb out of it or into a sub-folder.
    if (!kokoroIsPlainFileName(name))
        throw KokoroAneError::downloadFailed("Invalid lexicon file name: " + name);
    return kokoroLexiconFile(name, directory, options);
}

std::optional<fs::path> ensureEnglishLexicon(const std::optional<fs::path> &directory,
                                             const ModelHub::CallOptions &options) {
    try {
        return kokoroLexiconFile("us_lexicon_cache.json", directory, options);
    } catch (...) {
        kokoroRethrowCancellation(options.stop);
        kokoroDownloaderLogger().warning("English lexicon cache unavailable (" + kokoroDescribeCurrent() +
                                         ") — falling back to BART G2P only");
        return std::nullopt;
    }
}

void ensureG2PAssets(const std::optional<fs::path> &directory, DownloadProgressHandler progressHandler,
                     const ModelHub::CallOptions &options) {
    const auto modelsFolder = kokoroModelsFolder(directory);
    const auto folder = kokoroSharedFolder(modelsFolder);
    if (ModelCompleteness::isComplete(folder, ModelNames::G2P::requiredModels()))
        return;
    kokoroDownloaderLogger().info("Downloading shared kokoro G2P assets from HuggingFace...");
    ModelHub::download(Repo::kokoro, modelsFolder, std::string("g2p-only"), {},
                       DownloadConfig::defaultConfig(), std::move(progressHandler), std::nullopt, options);
}

void ensureMultilingualG2PAssets(const std::optional<fs::path> &directory,
                                 DownloadProgressHandler progressHandler,
                                 const ModelHub::CallOptions &options) {
    const auto folder = kokoroSharedFolder(kokoroModelsFolder(directory));
    for (const auto &name : ModelNames::MultilingualG2P::requiredModels()) { // ascending
        if (kokoroBundleComplete(folder / name))
            continue;
        kokoroDownloaderLogger().info("Downloading " + name + " from HuggingFace...");
        ModelHub::download(Repo::kokoro, name, folder, DownloadConfig::defaultConfig(), progressHandler,
                           nullptr, std::nullopt, options);
    }
}

fs::path ensureMandarinG2P(const fs::path &repoDirectory, DownloadProgressHandler,
                           const ModelHub::CallOptions &options) {
    const auto folder = repoDirectory / KokoroDownloadConstants::g2pSubdir;
    fs::create_directories(folder);
    for (auto file :
         {KokoroDownloadConstants::g2pPinyinPhrasesFile, KokoroDownloadConstants::g2pPinyinSingleFile}) {
        const std::string name(file);
        const auto destination = folder / name;
        kokoroEnsurePlainFile(
            destination, "Mandarin G2P asset " + name,
            [&] {
                kokoroDownloaderLogger().info("Downloading Mandarin G2P asset '" + name + "' from " +
                                              std::string(KokoroDownloadConstants::g2pRemoteRepo) + "/" +
                                              std::string(KokoroDownloadConstants::g2pRemoteSubdir) + "/...");
                kokoroFetchAndStore(
                    kokoroRemoteURL(std::string(KokoroDownloadConstants::g2pRemoteSubdir) + "/" + name),
                    "Mandarin G2P asset " + name, destination, kokoroMandarinCheck(name), options);
            },
            kokoroMandarinCheck(name), options);
    }
    return folder;
}

std::optional<fs::path> ensureMandarinJiebaHmm(const fs::path &repoDirectory,
                                               const ModelHub::CallOptions &options) {
    const auto &logger = kokoroDownloaderLogger();
    const auto folder = repoDirectory / KokoroDownloadConstants::g2pSubdir;
    try {
        fs::create_directories(folder);
    } catch (...) {
        kokoroRethrowCancellation(options.stop);
        logger.warning("Could not create jieba HMM cache dir: " + kokoroDescribeCurrent());
        return std::nullopt;
    }
    for (auto file : {KokoroDownloadConstants::jiebaHmmStartFile, KokoroDownloadConstants::jiebaHmmTransFile,
                      KokoroDownloadConstants::jiebaHmmEmitFile}) {
        const std::string name(file);
        const auto destination = folder / name;
        try {
            kokoroEnsurePlainFile(
                destination, "jieba HMM asset " + name,
                [&] {
                    logger.info("Downloading jieba HMM asset '" + name + "' from " +
                                std::string(KokoroDownloadConstants::g2pRemoteRepo) + "/" +
                                std::string(KokoroDownloadConstants::g2pRemoteSubdir) + "/...");
                    kokoroFetchAndStore(
                        kokoroRemoteURL(std::string(KokoroDownloadConstants::g2pRemoteSubdir) + "/" + name),
                        "jieba HMM asset " + name, destination, kokoroMandarinCheck(name), options);
                },
                kokoroMandarinCheck(name), options);
        } catch (...) {
            kokoroRethrowCancellation(options.stop);
            logger.warning("Jieba HMM asset '" + name + "' unavailable (" + kokoroDescribeCurrent() +
                           "); HMM segmentation disabled.");
            return std::nullopt;
        }
    }
    return folder;
}

std::optional<fs::path> ensureMandarinG2pw(const fs::path &repoDirectory,
                                           const ModelHub::CallOptions &options) {
    const auto &logger = kokoroDownloaderLogger();
    const auto folder = repoDirectory / KokoroDownloadConstants::g2pwSubdir;
    try {
        fs::create_directories(folder);
    } catch (...) {
        kokoroRethrowCancellation(options.stop);
        logger.info("g2pW assets unavailable (could not create cache dir: " + kokoroDescribeCurrent() + ")");
        return std::nullopt;
    }
    for (auto file :
         {KokoroDownloadConstants::g2pwVocabFile, KokoroDownloadConstants::g2pwPolyphonicCharsFile}) {
        const std::string name(file);
        const auto destination = folder / name;
        try {
            kokoroEnsurePlainFile(
                destination, "Mandarin g2pW asset " + name,
                [&] {
                    kokoroFetchAndStore(
                        kokoroRemoteURL(std::string(KokoroDownloadConstants::g2pwRemoteSubdir) + "/" + name),
                        "Mandarin g2pW asset " + name, destination, kokoroMandarinCheck(name), options);
                },
                kokoroMandarinCheck(name), options);
        } catch (...) {
            kokoroRethrowCancellation(options.stop);
            logger.info("g2pW asset '" + name + "' unavailable (" + kokoroDescribeCurrent() +
                        ") — Mandarin G2P will run dict-only");
            return std::nullopt;
        }
    }
    const auto bundle = folder / KokoroDownloadConstants::g2pwModelBundle;
    if (!kokoroBundleComplete(bundle)) {
        logger.info("g2pW CoreML bundle missing at " + bundle.string() +
                    " — Mandarin G2P will run dict-only");
        return std::nullopt;
    }
    return folder;
}

fs::path ensureJapaneseG2P(const fs::path &repoDirectory, const ModelHub::CallOptions &options) {
    const auto &logger = kokoroDownloaderLogger();
    const auto folder = repoDirectory / KokoroDownloadConstants::g2pSubdir;
    fs::create_directories(folder);
    for (auto file : KokoroDownloadConstants::japaneseG2PFiles) {
        const std::string name(file);
        const auto destination = folder / name;
        const auto validate = [name](const fs::path &at) {
            JapaneseMecabDictionary::validateAsset(name, at);
        };
        const auto url =
            kokoroRemoteURL(std::string(KokoroDownloadConstants::japaneseG2PRemoteSubdir) + "/" + name);
        // A body the reader rejects is refused before it is stored.
        const AssetDownloader::Descriptor asset{"Japanese G2P asset " + name,
                                                url,
                                                destination,
                                                true,
                                                AssetDownloader::TransferMode::file(),
                                                HubFileCheck::ofFile(validate)};
        if (kokoroItemExists(destination)) {
            try {
                validate(destination);
                continue;
            } catch (...) {
                kokoroRethrowCancellation(options.stop);
                logger.warning("Cached Japanese G2P asset '" + name + "' rejected (" +
                               kokoroDescribeCurrent() + "); re-downloading");
            }
            // Set aside, not deleted: offline, or when the fetch fails, the cached copy stays.
            const CachedCopy copy{
                "Japanese G2P asset " + name,
                {destination},
                [&] { AssetDownloader::ensure(asset, HFClient::session(), logger, options.stop); },
                &logger,
                options.stop};
            copy.use<void>([&] { validate(destination); });
            continue;
        }
        logger.info("Downloading Japanese G2P asset '" + name + "' from " +
                    std::string(KokoroDownloadConstants::g2pRemoteRepo) + "/" +
                    std::string(KokoroDownloadConstants::japaneseG2PRemoteSubdir) + "/...");
        AssetDownloader::ensure(asset, HFClient::session(), logger, options.stop);
    }
    return folder;
}

} // namespace DuzezorEduzu::KokoroAneResourceDownloader
