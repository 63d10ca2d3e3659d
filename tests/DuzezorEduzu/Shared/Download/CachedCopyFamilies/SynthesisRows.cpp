// Rows of the cached-copy table for the synthesis families and their front ends.
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxModels.h"
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoModels.h"
#include "DuzezorEduzu/TTS/G2P/G2PModel.h"
#include "DuzezorEduzu/TTS/G2P/MultilingualG2PModel.h"
#include "DuzezorEduzu/TTS/Inflect/Pipeline/InflectModelStore.h"
#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.h"
#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneVocab.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Assets.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsModelStore.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsTokenizer.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsConstants.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsModels.h"
#include "DuzezorEduzu/TTS/Paradee/ParadeeVariant.h"
#include "DuzezorEduzu/TTS/Paradee/Pipeline/ParadeeModelStore.h"
#include "DuzezorEduzu/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.h"
#include "DuzezorEduzu/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Manager.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3ModelStore.h"
#include "platform/sys/ManualClock.h"
#include "tests/DuzezorEduzu/TTS/Chatterbox/ChatterboxAssetFixture.h"
#include "tests/support/CachedCopyFamilyTable.h"
#include "tests/support/CachedCopyHubRow.h"
#include "tests/support/G2PModelFixture.h"
#include "tests/support/InflectModelFixture.h"
#include "tests/support/KokoroHubFixture.h"
#include "tests/support/KokoroV3HubFixture.h"
#include "tests/support/LuxTtsModelFixture.h"
#include "tests/support/NeuTtsModelFixture.h"
#include "tests/support/ParadeeModelFixture.h"
#include "tests/support/PocketTtsModelFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Supertonic3ModelFixture.h"

#include <algorithm>

namespace test_support {
namespace {

using namespace DuzezorEduzu;
namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

// The same files on the hub (under `repo`, at `within`) and in the cache (at `cached`).
void publishAndCopy(CachedCopyWorld &world, const std::string &repo, const std::string &within,
                    const fs::path &cached, const std::function<void(const fs::path &)> &write) {
    const fs::path published = world.hub.root() / repo / within;
    write(published);
    fs::create_directories(cached);
    fs::copy(published, cached, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// --- NeuTTS ---

const std::string neuTtsRepo = "VoxtaneInference/neutts-2e-coreml";

CachedCopyFamily neuTtsRow(std::string name, std::string file, bool emptied = false) {
    const std::map<std::string, std::string> references{
        {"alpha", neutts_fixture::referenceJson({1, 2}, "a")}};
    return {
        .name = std::move(name),
        .publishAndCache = [references](CachedCopyWorld &world) -> std::shared_ptr<void> {
            auto presets =
                std::make_shared<NeuTtsConstants::ScopedPresetSpeakers>(std::vector<std::string>{"alpha"});
            neutts_fixture::writeRepo(world.hub.root() / neuTtsRepo, references);
            neutts_fixture::writeRepo(world.root / "neutts-2e", references);
            return presets;
        },
        .cachedFile = "neutts-2e/" + file,
        .hubFile = LocalHub::resolvePath(neuTtsRepo, "main", file),
        .use =
            [](CachedCopyWorld &world) {
                const auto models = NeuTtsModels::load(world.root, {}, {});
                EXPECT_EQ(models.tokenizer->addedTokens().at("<|speech_0|>"), neutts_fixture::speechZero);
            },
        .emptied = emptied,
    };
}

// --- LuxTTS ---

const std::string luxTtsRepo = "VoxtaneInference/luxtts-coreml";

CachedCopyFamily luxTtsRow(std::string name, std::string file, std::optional<int> vocoder = std::nullopt,
                           bool cut = true, bool emptied = false) {
    return {
        .name = std::move(name),
        .publishAndCache = [](CachedCopyWorld &world) -> std::shared_ptr<void> {
            writeLuxTtsRepo(world.hub.root() / luxTtsRepo, "gpu");
            writeLuxTtsRepo(world.root / "luxtts", "gpu");
            return nullptr;
        },
        .cachedFile = "luxtts/" + file,
        .hubFile = LocalHub::resolvePath(luxTtsRepo, "main", file),
        .use =
            [vocoder](CachedCopyWorld &world) {
                LuxTtsModelStore store(world.root, "gpu");
                store.loadIfNeeded({}, {});
                EXPECT_EQ(store.tokenizer()->vocabSize(), 10);
                if (vocoder) {
                    EXPECT_NE(store.vocoder(*vocoder, {}), nullptr);
                }
            },
        .cut = cut,
        .emptied = emptied,
    };
}

// --- Supertonic-3 ---

const std::string supertonic3Repo = "VoxtaneInference/supertonic-3-coreml";

CachedCopyFamily supertonic3ModelRow(std::string name, std::string file, bool emptied = false) {
    return {
        .name = std::move(name),
        .publishAndCache = [](CachedCopyWorld &world) -> std::shared_ptr<void> {
            writeSupertonic3Repo(world.hub.root() / supertonic3Repo, "dyn-int4");
            writeSupertonic3Repo(world.root / "supertonic-3", "dyn-int4");
            return nullptr;
        },
        .cachedFile = "supertonic-3/" + file,
        .hubFile = LocalHub::resolvePath(supertonic3Repo, "main", file),
        .use =
            [](CachedCopyWorld &world) {
                Supertonic3ModelStore store(
                    world.root, MLComputeUnits::cpuOnly,
                    Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int4));
                store.loadIfNeeded({});
                EXPECT_NE(store.vocoder(), nullptr);
            },
        .emptied = emptied,
    };
}

// The code-point table is read by the manager once the store has loaded.
CachedCopyFamily supertonic3IndexerRow() {
    return {
        .name = "Supertonic3UnicodeIndexer",
        .publishAndCache = [](CachedCopyWorld &world) -> std::shared_ptr<void> {
            writeSupertonic3Repo(world.hub.root() / supertonic3Repo, "dyn-int4");
            writeSupertonic3Repo(world.root / "supertonic-3", "dyn-int4");
            return nullptr;
        },
        .cachedFile = "supertonic-3/unicode_indexer.json",
        .hubFile = LocalHub::resolvePath(supertonic3Repo, "main", "unicode_indexer.json"),
        .use =
            [](CachedCopyWorld &world) {
                Supertonic3Manager manager(
                    world.root, MLComputeUnits::cpuOnly,
                    Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int4));
                manager.initialize({});
                EXPECT_TRUE(manager.isAvailable());
            },
        .emptied = true,
    };
}

// A bucketed estimator is loaded on the first request of its length, after the store's load.
CachedCopyFamily supertonic3BucketRow() {
    const std::string file = "VectorEstimatorVariants/VectorEstimator_L256_int4.mlmodelc/model.mil";
    return {
        .name = "Supertonic3EstimatorBucket",
        .publishAndCache = [](CachedCopyWorld &world) -> std::shared_ptr<void> {
            writeSupertonic3Repo(world.hub.root() / supertonic3Repo, "ane-int4");
            writeSupertonic3Repo(world.root / "supertonic-3", "ane-int4");
            return nullptr;
        },
        .cachedFile = "supertonic-3/" + file,
        .hubFile = LocalHub::resolvePath(supertonic3Repo, "main", file),
        .use =
            [](CachedCopyWorld &world) {
                Supertonic3ModelStore store(world.root, MLComputeUnits::cpuOnly);
                store.loadIfNeeded({});
                EXPECT_EQ(store.vectorEstimator(200).length, 256);
            },
    };
}

CachedCopyFamily supertonic3VoiceStyleRow() {
    return {
        .name = "Supertonic3VoiceStyle",
        .publishAndCache = [](CachedCopyWorld &world) -> std::shared_ptr<void> {
            const std::string style = supertonic3VoiceStyleJson({1, 50, 256}, {1, 8, 16});
            world.hub.addFile(supertonic3Repo, "voice_styles/M1.json", style);
            writeSupertonic3File(world.root / "supertonic-3" / "voice_styles" / "M1.json", style);
            return nullptr;
        },
        .cachedFile = "supertonic-3/voice_styles/M1.json",
        .hubFile = LocalHub::resolvePath(supertonic3Repo, "main", "voice_styles/M1.json"),
        .use =
            [](CachedCopyWorld &world) {
                EXPECT_EQ(
                    Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m1, world.root, {}, {})
                        .name,
                    "M1");
            },
    };
}

// --- Paradee ---

const std::string paradeeRepo = "VoxtaneInference/paradee-8m-coreml";

CachedCopyFamily paradeeRow(std::string name, std::string file, bool emptied = false) {
    return {
        .name = std::move(name),
        .publishAndCache = [](CachedCopyWorld &world) -> std::shared_ptr<void> {
            publishAndCopy(world, paradeeRepo, "int8", world.root / "paradee-8m-coreml" / "int8",
                           [](const fs::path &folder) {
                               paradee::writeTextModel(folder);
                               paradee::writeAcousticModel(folder);
                               paradee::writeVocabulary(folder, {{"a", 1}, {"b", 2}});
                           });
            return nullptr;
        },
        .cachedFile = "paradee-8m-coreml/int8/" + file,
        .hubFile = LocalHub::resolvePath(paradeeRepo, "main", "int8/" + file),
        .use =
            [](CachedCopyWorld &world) {
                ParadeeModelStore store(ParadeeVariant::int8, world.root, MLComputeUnits::cpuOnly);
                store.loadIfNeeded({});
                EXPECT_EQ(store.vocabulary()->map().size(), 2u);
            },
        .emptied = emptied,
    };
}

// --- Inflect ---

const std::string inflectRepo = "VoxtaneInference/inflect-v2-coreml";

CachedCopyFamily inflectRow(std::string name, std::string file) {
    return {
        .name = std::move(name),
        .publishAndCache = [](CachedCopyWorld &world) -> std::shared_ptr<void> {
            publishAndCopy(world, inflectRepo, "nano", world.root / "inflect-v2-coreml" / "nano",
                           [](const fs::path &folder) { inflect::writeAll(folder, {}, {}); });
            return nullptr;
        },
        .cachedFile = "inflect-v2-coreml/nano/" + file,
        .hubFile = LocalHub::resolvePath(inflectRepo, "main", "nano/" + file),
        .use =
            [](CachedCopyWorld &world) {
                InflectModelStore store(InflectVariant::nano, world.root, MLComputeUnits::cpuOnly);
                store.loadIfNeeded({});
                EXPECT_EQ(store.synthesizer(200).second, 256);
            },
    };
}

// --- PocketTTS ---

const std::string pocketTtsRepo = "VoxtaneInference/pocket-tts-coreml";
const std::string pocketTtsPack = "Models/pocket-tts/v2.1/english";

CachedCopyFamily pocketTtsPackRow(std::string name, std::string file) {
    return {
        .name = std::move(name),
        .publishAndCache = [](CachedCopyWorld &world) -> std::shared_ptr<void> {
            publishAndCopy(world, pocketTtsRepo, "v2.1/english", world.root / pocketTtsPack,
                           [](const fs::path &folder) {
                               writePocketTtsPack(folder, 6, "gpu");
                               // Without it every load of the pack asks the hub for it again.
                               writePocketTtsBytes(folder / "constants_bin" / "bos_before_voice.bin",
                                                   pocketTtsFloatBytes(std::vector<float>(1024, 0.5f)));
                           });
            return nullptr;
        },
        .cachedFile = pocketTtsPack + "/" + file,
        .hubFile = LocalHub::resolvePath(pocketTtsRepo, "main", "v2.1/english/" + file),
        .use =
            [](CachedCopyWorld &world) {
                PocketTtsModelStore store(PocketTtsLanguage::english, world.root, PocketTtsPrecision::fp16,
                                          PocketTtsModelPlacement::gpu, {});
                store.loadIfNeeded({});
                EXPECT_TRUE(store.flowDecoder());
            },
    };
}

CachedCopyFamily pocketTtsVoiceRow() {
    return {
        .name = "PocketTtsVoice",
        .publishAndCache = [](CachedCopyWorld &world) -> std::shared_ptr<void> {
            const std::string voice = pocketTtsVoiceSafetensors();
            world.hub.addFile(pocketTtsRepo, "v2.1/english/constants_bin/warm.safetensors", voice);
            writePocketTtsBytes(world.root / pocketTtsPack / "constants_bin" / "warm.safetensors", voice);
            return nullptr;
        },
        .cachedFile = pocketTtsPack + "/constants_bin/warm.safetensors",
        .hubFile =
            LocalHub::resolvePath(pocketTtsRepo, "main", "v2.1/english/constants_bin/warm.safetensors"),
        .use =
            [](CachedCopyWorld &world) {
                const auto voice = PocketTtsResourceDownloader::ensureVoice(
                    "warm", PocketTtsLanguage::english, world.root / pocketTtsPack, {});
                EXPECT_TRUE(voice.cacheSnapshot);
            },
    };
}

// --- Chatterbox and Chatterbox Nano: the model set's road with small models (the tables are not read) ---

void useChatterboxModelSet(const ChatterboxModelSet::Layout &layout, const fs::path &root) {
    static const AppLogger logger("ChatterboxModels");
    const fs::path folder = ChatterboxModelSet::ensureFiles(layout, root, {}, logger, {});
    ChatterboxModelSet::loadModels(layout, folder, {}, logger, {});
}

CachedCopyFamily chatterboxRow(std::string name, ChatterboxModelSet::Layout layout, std::string file) {
    return cachedCopyHubRow({
        .name = std::move(name),
        .repo = layout.repo,
        .file = std::move(file),
        .publish =
            [layout](const fs::path &hubFolder) { chatterboxassets::writeModelSetStubs(hubFolder, layout); },
        .use = [layout](const fs::path &root) { useChatterboxModelSet(layout, root); },
    });
}

// An auxiliary file of the set, through the fetch that brings each one: a cached copy its reader refuses
// is fetched again.
CachedCopyFamily chatterboxAuxRow(std::string name, ChatterboxModelSet::Layout layout, std::string file,
                                  bool longer = true) {
    return cachedCopyHubRow({
        .name = std::move(name),
        .repo = layout.repo,
        .file = std::move(file),
        .publish =
            [layout](const fs::path &hubFolder) { chatterboxassets::writeModelSetStubs(hubFolder, layout); },
        .use =
            [layout](const fs::path &root) {
                static const AppLogger logger("ChatterboxModels");
                const fs::path folder = ChatterboxModelSet::ensureFiles(layout, root, {}, logger, {});
                ChatterboxModelSet::ensureAuxAssets(layout, folder, logger, {});
            },
        .longer = longer,
    });
}

// --- Kokoro and its front ends ---

const std::string kokoroRepo = KokoroHubFixture::repo;

// Copies a file or folder the fixture published into the cache.
void cacheKokoroFile(CachedCopyWorld &world, const std::string &remote, const fs::path &cached) {
    fs::create_directories(cached.parent_path());
    fs::copy(world.hub.root() / kokoroRepo / remote, cached,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// A hub's error document, or a lexicon without words, stored as the lexicon: each reader refuses it.
CachedCopyFamily kokoroLexiconRow(std::string name, std::string file, std::vector<std::string> wrongContents) {
    return {
        .name = std::move(name),
        .publishAndCache = [file](CachedCopyWorld &world) -> std::shared_ptr<void> {
            KokoroHubFixture fixture(world.hub);
            world.hub.addFile(kokoroRepo, "es_lexicon_cache.json",
                              R"({"lower":{"si":["s","i"]},"caseSensitive":{}})");
            cacheKokoroFile(world, file, world.root / "kokoro" / file);
            return nullptr;
        },
        .cachedFile = "kokoro/" + file,
        .hubFile = LocalHub::resolvePath(kokoroRepo, "main", file),
        .use =
            [file](CachedCopyWorld &world) {
                KokoroAneResourceDownloader::ensureLexiconCache(file, world.root, {});
            },
        .wrongContents = std::move(wrongContents),
    };
}

CachedCopyFamily kokoroVoicePackRow() {
    return {
        .name = "KokoroVoicePack",
        .publishAndCache = [](CachedCopyWorld &world) -> std::shared_ptr<void> {
            KokoroHubFixture fixture(world.hub);
            cacheKokoroFile(world, "ANE/af_heart.bin",
                            world.root / "kokoro-82m-coreml" / "ANE" / "af_heart.bin");
            return nullptr;
        },
        .cachedFile = "kokoro-82m-coreml/ANE/af_heart.bin",
        .hubFile = LocalHub::resolvePath(kokoroRepo, "main", "ANE/af_heart.bin"),
        .use =
            [](CachedCopyWorld &world) {
                KokoroAneResourceDownloader::ensureVoicePack(
                    "af_heart", world.root / "kokoro-82m-coreml" / "ANE", KokoroAneVariant::english, {});
            },
    };
}

CachedCopyFamily japaneseAssetRow(std::string name, std::string file, bool cut, bool htmlBody, bool emptied) {
    return {
        .name = std::move(name),
        .publishAndCache = [file](CachedCopyWorld &world) -> std::shared_ptr<void> {
            KokoroHubFixture fixture(world.hub);
            for (auto asset : {"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"})
                cacheKokoroFile(world, std::string("ANE-ja/assets/") + asset,
                                world.root / "ANE-ja" / "g2p" / asset);
            return nullptr;
        },
        .cachedFile = "ANE-ja/g2p/" + file,
        .hubFile = LocalHub::resolvePath(kokoroRepo, "main", "ANE-ja/assets/" + file),
        .use =
            [](CachedCopyWorld &world) {
                KokoroAneResourceDownloader::ensureJapaneseG2P(world.root / "ANE-ja", {});
            },
        .cut = cut,
        .htmlBody = htmlBody,
        .longer = cut,
        .emptied = emptied,
    };
}

// A Mandarin dictionary, generated by the fixture: its reader refuses a copy cut short, a page or more
// bytes than it holds.
CachedCopyFamily mandarinDictionaryRow() {
    const std::string file = "pinyin_phrases.bin";
    return {
        .name = "MandarinPinyinPhrases",
        .publishAndCache = [](CachedCopyWorld &world) -> std::shared_ptr<void> {
            KokoroHubFixture::writeMandarinAssets(world.hub.root() / kokoroRepo / "ANE-zh" / "assets",
                                                  world.hub.root() / kokoroRepo / "ANE-zh" / "g2pw");
            KokoroHubFixture::writeMandarinAssets(world.root / "ANE-zh" / "g2p", world.root / "ANE-zh" / "g2pw");
            return nullptr;
        },
        .cachedFile = "ANE-zh/g2p/" + file,
        .hubFile = LocalHub::resolvePath(kokoroRepo, "main", "ANE-zh/assets/" + file),
        .use =
            [](CachedCopyWorld &world) {
                KokoroAneResourceDownloader::ensureMandarinG2P(world.root / "ANE-zh", {}, {});
            },
    };
}

// --- Kokoro V3: the pinned set of one variant, checked by digest ---

struct KokoroV3Row {
    KokoroAneV3Assets::Pins pins;
    platform::sys::ManualClock retryClock{true}; // the set's own retries wait no real time
    ModelHub::CallOptions options() {
        ModelHub::CallOptions options;
        options.timing.retrySleeper = &retryClock;
        return options;
    }
};

// `file` below the English variant folder; `remote` its path on the hub at `revision`.
CachedCopyFamily kokoroV3Row(std::string name, std::string file, std::string remote, std::string revision) {
    auto row = std::make_shared<KokoroV3Row>();
    const auto use = [row](CachedCopyWorld &world) {
        KokoroAneV3Assets::ensure(KokoroAneVariant::english, world.root, row->options(), row->pins);
    };
    return {
        .name = std::move(name),
        .publishAndCache = [row, use](CachedCopyWorld &world) -> std::shared_ptr<void> {
            KokoroV3HubFixture fixture(world.hub, std::string(KokoroAneV3Assets::baseRevision), 16, false);
            row->pins.englishManifestSHA256 = fixture.manifestSHA256("en");
            row->pins.englishVocabBytes = static_cast<std::int64_t>(fixture.englishVocab.size());
            row->pins.englishVocabSHA256 = KokoroV3HubFixture::sha256(fixture.englishVocab);
            // Filled through a second hub over the same files: the table's hub has seen nothing.
            LocalHub filler{world.hub.root()};
            const ScopedEnv registry{"REGISTRY_URL", filler.baseURL()};
            use(world);
            return nullptr;
        },
        .cachedFile = std::string(KokoroAneV3Assets::folderStem) + "en/" + file,
        .hubFile = LocalHub::resolvePath(kokoroRepo, revision, remote),
        .use = use,
    };
}

CachedCopyFamily kokoroV3PackageRow() {
    const std::string weights = "fast/KokoroAlbert_32.mlpackage/Data/com.apple.CoreML/weights/weight.bin";
    return kokoroV3Row("KokoroV3Package", weights, "ANE-v3/" + weights,
                       std::string(KokoroAneV3Assets::v3Revision));
}

CachedCopyFamily kokoroV3BaseModelRow() {
    const std::string weights = "KokoroVocoder.mlpackage/Data/com.apple.CoreML/weights/weight.bin";
    return kokoroV3Row("KokoroV3BaseModel", "base/" + weights, "ANE/" + weights,
                       std::string(KokoroAneV3Assets::baseRevision));
}

// The listing of the pinned base models, kept beside the set: its refetch is a fresh listing, whose
// bytes may list the same files in another order or form (with or without the large-file digest beside
// the blob's): what matters is each file's path, size and blob digest.
CachedCopyFamily kokoroV3BaseIndexRow() {
    const std::string revision(KokoroAneV3Assets::baseRevision);
    CachedCopyFamily row = kokoroV3Row("KokoroV3BaseIndex", "base-index-v3.json", "ANE", revision);
    row.hubFile = LocalHub::treePath(kokoroRepo, revision, "ANE");
    row.meaning = [](const std::string &bytes) {
        auto files = KokoroAneV3Assets::TreeFile::decodeList(bytes);
        for (auto &file : files)
            file.lfs.reset();
        std::sort(files.begin(), files.end(), [](const auto &a, const auto &b) { return a.path < b.path; });
        return KokoroAneV3Assets::TreeFile::encodeList(files);
    };
    return row;
}

// The grapheme-to-phoneme models live in the default synthesis cache, beside the world's root.
const std::string g2pFolder = "../.cache/duzezoreduzu/Models/kokoro/";

CachedCopyFamily englishG2PRow(std::string name, std::string file) {
    return {
        .name = std::move(name),
        .publishAndCache = [](CachedCopyWorld &world) -> std::shared_ptr<void> {
            publishAndCopy(world, kokoroRepo, "", world.root / g2pFolder,
                           [](const fs::path &folder) { g2pmodels::writeEnglishEveryWordAs(folder, "a"); });
            return nullptr;
        },
        .cachedFile = g2pFolder + file,
        .hubFile = LocalHub::resolvePath(kokoroRepo, "main", file),
        .use =
            [](CachedCopyWorld &) {
                const auto fetch = [] { KokoroAneResourceDownloader::ensureG2PAssets(std::nullopt, {}, {}); };
                fetch();
                G2PModel model; // a fresh one reads the files on every use
                model.ensureModelsAvailable(fetch, {});
                EXPECT_EQ(model.phonemize("b"), std::optional(std::vector<std::string>{"a"}));
            },
    };
}

// The lexicon StyleTTS2 and Inflect share, in the default synthesis cache.
CachedCopyFamily styleTts2LexiconRow() {
    return {
        .name = "StyleTts2Lexicon",
        .publishAndCache = [](CachedCopyWorld &world) -> std::shared_ptr<void> {
            const std::string lexicon = R"({"lower":{"hi":["h","i"]},"caseSensitive":{}})";
            world.hub.addFile(kokoroRepo, "us_lexicon_cache.json", lexicon);
            fs::create_directories(world.root / g2pFolder);
            writeFileReplacing(world.root / g2pFolder / "us_lexicon_cache.json", lexicon);
            return nullptr;
        },
        .cachedFile = g2pFolder + "us_lexicon_cache.json",
        .hubFile = LocalHub::resolvePath(kokoroRepo, "main", "us_lexicon_cache.json"),
        .use = [](CachedCopyWorld &) { StyleTTS2ResourceDownloader::ensureLexiconCache({}); },
        .wrongContents = {R"({"error":"Entry not found"})", R"({"lower":{},"caseSensitive":{}})"},
    };
}

CachedCopyFamily multilingualG2PRow(std::string name, std::string file) {
    return {
        .name = std::move(name),
        .publishAndCache = [](CachedCopyWorld &world) -> std::shared_ptr<void> {
            publishAndCopy(world, kokoroRepo, "", world.root / g2pFolder, [](const fs::path &folder) {
                g2pmodels::writeMultilingualEncoder(folder);
                g2pmodels::writeMultilingualCopyDecoder(folder, 300);
            });
            return nullptr;
        },
        .cachedFile = g2pFolder + file,
        .hubFile = LocalHub::resolvePath(kokoroRepo, "main", file),
        .use =
            [](CachedCopyWorld &) {
                const auto fetch = [] { KokoroAneResourceDownloader::ensureMultilingualG2PAssets(std::nullopt, {}, {}); };
                fetch();
                MultilingualG2PModel model;
                model.ensureModelsAvailable(fetch, {});
                EXPECT_TRUE(model.phonemize("a", MultilingualG2PLanguage::french).has_value());
            },
    };
}

INSTANTIATE_TEST_SUITE_P(
    Synthesis, CachedCopyFamiliesTest,
    testing::Values(neuTtsRow("NeuTtsTokenizer", "tokenizer.json", true),
                    neuTtsRow("NeuTtsSpeakerReference", "samples/alpha.json", true),
                    neuTtsRow("NeuTtsCodecProgram", "NeuCodec-Decoder-fp16.mlmodelc/model.mil"),
                    luxTtsRow("LuxTtsTextEncoder", "gpu/TextEncoder.mlmodelc/model.mil"),
                    luxTtsRow("LuxTtsFmDecoder", "gpu/FmDecoder.mlmodelc/model.mil", std::nullopt, true,
                              true),
                    // A token list cut between lines is still a token list.
                    luxTtsRow("LuxTtsTokens", "tokens.txt", std::nullopt, false),
                    luxTtsRow("LuxTtsVocoder", "vocoder/Vocoder282.mlmodelc/model.mil", 282),
                    supertonic3ModelRow("Supertonic3Vocoder", "Vocoder.mlmodelc/model.mil"),
                    supertonic3ModelRow("Supertonic3TextEncoder", "TextEncoder.mlmodelc/model.mil", true),
                    supertonic3IndexerRow(), supertonic3BucketRow(), supertonic3VoiceStyleRow()),
    cachedCopyFamilyName);

// The synthesis rows in three suites: each is one CTest entry, and one of them all would run for most
// of the time-out under the sanitizers on two cores.
INSTANTIATE_TEST_SUITE_P(
    SynthesisVoices, CachedCopyFamiliesTest,
    testing::Values(paradeeRow("ParadeeVocabulary", "vocab.json"),
                    paradeeRow("ParadeeTextModel", "ParadeeText.mlmodelc/model.mil"),
                    paradeeRow("ParadeeAcousticModel", "ParadeeAcoustic.mlmodelc/model.mil", true),
                    inflectRow("InflectEncoder", "encoder.mlmodelc/model.mil"),
                    inflectRow("InflectSynthesizerBucket", "synthesizer_f256.mlmodelc/model.mil"),
                    // A word list is any text: only an empty one is refused.
                    pocketTtsPackRow("PocketTtsPackModel", "flow_decoder_fused.mlmodelc/model.mil"),
                    pocketTtsPackRow("PocketTtsConstants", "constants_bin/bos_emb.bin"), pocketTtsVoiceRow(),
                    kokoroLexiconRow("KokoroFrenchLexicon", "fr_lexicon_cache.json",
                                     {R"({"error":"Entry not found"})", R"({"lower":{"oui":"wi"}})"}),
                    kokoroLexiconRow("KokoroSpanishLexicon", "es_lexicon_cache.json",
                                     {R"({"error":"Entry not found"})", R"({"lower":{"si":"si"}})"}),
                    kokoroLexiconRow("KokoroEnglishLexicon", "us_lexicon_cache.json",
                                     {R"({"error":"Entry not found"})", R"({"lower":{},"caseSensitive":{}})"}),
                    kokoroVoicePackRow(),
                    japaneseAssetRow("JapaneseDictionary", "sys.dic", true, true, false),
                    // A word list is any text, longer too: only an empty one is refused.
                    japaneseAssetRow("JapaneseWordList", "ja_words.txt", false, false, true)),
    cachedCopyFamilyName);

INSTANTIATE_TEST_SUITE_P(
    SynthesisAssets, CachedCopyFamiliesTest,
    testing::Values(englishG2PRow("EnglishG2PVocabulary", "g2p_vocab.json"),
                    englishG2PRow("EnglishG2PEncoder", "G2PEncoder.mlmodelc/model.mil"),
                    styleTts2LexiconRow(),
                    multilingualG2PRow("MultilingualG2PDecoder", "MultilingualG2PDecoder.mlmodelc/model.mil"),
                    kokoroV3PackageRow(), kokoroV3BaseModelRow(),
                    chatterboxRow("ChatterboxModel", ChatterboxModels::layout(),
                                  "Flow-N500-fp16.mlmodelc/model.mil"),
                    chatterboxRow("ChatterboxNanoModel",
                                  ChatterboxNanoModels::layout(ChatterboxNanoOutputCapacity::standard),
                                  "T3Nano-Prefill-T512-M1536-fp16.mlmodelc/model.mil"),
                    kokoroV3Row("KokoroV3Vocabulary", "vocab.json", "ANE/vocab.json",
                                std::string(KokoroAneV3Assets::baseRevision)),
                    kokoroV3Row("KokoroV3Voice", "voices/af_heart.bin", "ANE/af_heart.bin",
                                std::string(KokoroAneV3Assets::baseRevision)),
                    kokoroV3Row("KokoroV3Manifest", "manifest.json", "ANE-v3/manifest.json",
                                std::string(KokoroAneV3Assets::v3Revision)),
                    kokoroV3BaseIndexRow(), mandarinDictionaryRow(),
                    // Bytes past a safetensors file's last tensor are never read.
                    chatterboxAuxRow("ChatterboxVoice", ChatterboxModels::layout(),
                                     std::string(ModelNames::Chatterbox::defaultVoiceFile), false),
                    chatterboxAuxRow("ChatterboxTokenizer", ChatterboxModels::layout(),
                                     std::string(ModelNames::Chatterbox::tokenizerFile)),
                    chatterboxAuxRow("ChatterboxNanoVocabulary",
                                     ChatterboxNanoModels::layout(ChatterboxNanoOutputCapacity::standard),
                                     std::string(ModelNames::ChatterboxNano::vocabFile))),
    cachedCopyFamilyName);

} // namespace
} // namespace test_support
