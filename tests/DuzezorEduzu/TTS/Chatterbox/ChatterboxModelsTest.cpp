#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxModels.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/AssetDownloader.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoModels.h"
#include "platform/coreml/MLModel.h"
#include "tests/DuzezorEduzu/TTS/Chatterbox/ChatterboxAssetFixture.h"
#include "tests/DuzezorEduzu/TTS/Chatterbox/ChatterboxFailure.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
namespace assets = chatterboxassets;

const std::string chatterboxMultilingualRepo = "VoxtaneInference/chatterbox-multilingual-coreml";
const std::string chatterboxNanoRepo = "VoxtaneInference/chatterbox-nano-coreml";

// Keeps the process-wide offline switch as it was.
struct ChatterboxOfflineSwitch {
    bool before = ModelHub::offlineMode();
    explicit ChatterboxOfflineSwitch(bool on) { ModelHub::setOfflineMode(on); }
    ~ChatterboxOfflineSwitch() { ModelHub::setOfflineMode(before); }
};

class ChatterboxModelSetTest : public testing::Test {
protected:
    test_support::TempFolder folder{"chatterbox-models"};
    test_support::LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    ChatterboxOfflineSwitch online{false};
    fs::path root = folder.path() / "cache";
    fs::path local = root / "chatterbox-multilingual";
    fs::path nanoLocal = root / "chatterbox-nano";
    fs::path published = hub.root() / chatterboxMultilingualRepo;
    fs::path nanoPublished = hub.root() / chatterboxNanoRepo;

    std::size_t fetchesOf(const std::string &repo, const std::string &path) const {
        return hub.requestsFor(test_support::LocalHub::resolvePath(repo, "main", path)).size();
    }
};

TEST_F(ChatterboxModelSetTest, ACompleteFolderLoadsWithoutARequest) {
    assets::writeMultilingualFolder(local);
    test_support::LogCapture log("ChatterboxModels");
    const auto models = ChatterboxModels::load(root, {}, {});
    EXPECT_TRUE(log.has("Chatterbox assets found in cache at " + local.string()));
    EXPECT_EQ(models.repoDir, local);
    EXPECT_EQ(models.prefill->url().filename(), "T3-Prefill-T256-M1024-fp16.mlmodelc");
    EXPECT_EQ(models.vocoder->url().filename(), "HiFT-T1000-fp16.mlmodelc");
    EXPECT_EQ(models.prefill->configuration().computeUnits, platform::coreml::MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(models.tables->speechEmb().rows, 8194);
    EXPECT_EQ(models.voice->condEmb.rows, 34);

    // Both Nano capacities from one folder of eleven files.
    assets::writeNanoFolder(nanoLocal);
    test_support::LogCapture nanoLog("ChatterboxNanoModels");
    for (const auto capacity : chatterboxNanoOutputCapacityAllCases) {
        const auto nano = ChatterboxNanoModels::load(root, capacity, {}, {});
        EXPECT_EQ(nano.capacity(), capacity);
        EXPECT_EQ(nano.flow()->url().filename(), flowModelFile(capacity));
        EXPECT_EQ(nano.vocoder()->url().filename(), vocoderModelFile(capacity));
    }
    EXPECT_EQ(nanoLog.containing("Chatterbox Nano assets found in cache at " + nanoLocal.string()).size(),
              2u);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ChatterboxModelSetTest, OneMissingAuxiliaryFileMeansTheWholeDownloadThenOnlyThatFile) {
    assets::writeMultilingualFolder(published);
    assets::writeMultilingualFolder(local);
    fs::remove(local / "tables/voice-default.safetensors");
    test_support::LogCapture log("ChatterboxModels");
    const auto models = ChatterboxModels::load(root, {}, {});
    EXPECT_TRUE(log.has("Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026"));
    const auto requests = hub.requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto &request) {
        return request.path.rfind("/api/models/", 0) == 0;
    })) << "the hub download was not asked";
    EXPECT_EQ(fetchesOf(chatterboxMultilingualRepo, "tables/voice-default.safetensors"), 1u);
    EXPECT_EQ(fetchesOf(chatterboxMultilingualRepo, "tables/tables.safetensors"), 0u);
    EXPECT_EQ(fetchesOf(chatterboxMultilingualRepo, "tokenizer/grapheme_mtl_merged_expanded_v1.json"), 0u);
    EXPECT_EQ(models.voice->promptTokens.size(), 4u);
    EXPECT_EQ(log.containing("Downloading chatterbox tables/voice-default.safetensors").size(), 1u);
}

TEST_F(ChatterboxModelSetTest, ABrokenTablesFileIsFetchedAgainOnce) {
    assets::writeMultilingualFolder(local);
    assets::writeMultilingualFolder(published);
    const fs::path tables = local / "tables/tables.safetensors";
    fs::resize_file(tables, 7);
    test_support::LogCapture log("ChatterboxModels");
    const auto models = ChatterboxModels::load(root, {}, {});
    EXPECT_EQ(models.tables->textEmb().rows, 2454);
    EXPECT_EQ(log.containing("cannot be used (Chatterbox asset is malformed: tables.safetensors: truncated "
                             "header); fetching it again")
                  .size(),
              1u);
    // All three were set aside and fetched again, each once.
    for (const auto &path : ModelNames::Chatterbox::auxFiles())
        EXPECT_EQ(fetchesOf(chatterboxMultilingualRepo, path), 1u) << path;

    // Still bad on the hub: the refetch fails, the copies come back and the error names the file.
    hub.addFile(chatterboxMultilingualRepo, "tables/tables.safetensors", "short");
    fs::resize_file(tables, 7);
    EXPECT_THAT([&] { ChatterboxModels::load(root, {}, {}); },
                testing::ThrowsMessage<CachedCopyError>(testing::AllOf(
                    testing::HasSubstr(tables.string()), testing::HasSubstr("fetching it again failed"),
                    testing::HasSubstr("tables.safetensors: truncated header"))));
    EXPECT_EQ(fs::file_size(tables), 7u);
    EXPECT_EQ(fetchesOf(chatterboxMultilingualRepo, "tables/tables.safetensors"), 2u);
}

// A damaged auxiliary file that cannot be fetched again stays as it was, with every other auxiliary file,
// and the error names it: deleting them first left a folder of missing files behind a hub that refused.
TEST_F(ChatterboxModelSetTest, ADamagedAuxiliaryFileWhoseRefetchFailsIsKeptAndNamed) {
    struct Case {
        std::string what;
        std::function<void()> breakHub;
    };
    const std::string tablesPath = "tables/tables.safetensors";
    const Case cases[] = {
        {"a body its reader refuses", [&] { hub.addFile(chatterboxMultilingualRepo, tablesPath, "short"); }},
        {"HTTP 403",
         [&] {
             hub.script(test_support::LocalHub::resolvePath(chatterboxMultilingualRepo, "main", tablesPath),
                        {{.status = 403}}, true);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        assets::writeMultilingualFolder(local);
        assets::writeMultilingualFolder(published);
        c.breakHub();
        const fs::path tables = local / tablesPath;
        fs::resize_file(tables, 7);
        std::map<fs::path, std::string> before;
        for (const auto &path : ModelNames::Chatterbox::auxFiles())
            before[path] = readFileContents(local / path);

        EXPECT_THAT([&] { ChatterboxModels::load(root, {}, {}); },
                    testing::ThrowsMessage<CachedCopyError>(testing::AllOf(
                        testing::HasSubstr(tables.string()), testing::HasSubstr("fetching it again failed"))));
        for (const auto &[path, bytes] : before)
            EXPECT_EQ(readFileContents(local / path), bytes) << path;
        fs::remove_all(local);
        fs::remove_all(published);
    }
}

TEST_F(ChatterboxModelSetTest, OfflineABrokenFileStaysAndTheErrorIsThrown) {
    ChatterboxOfflineSwitch offline(true);
    assets::writeMultilingualFolder(local);
    const fs::path tables = local / "tables/tables.safetensors";
    fs::resize_file(tables, 7);
    test_support::LogCapture log("ChatterboxModels");
    EXPECT_THAT([&] { ChatterboxModels::load(root, {}, {}); },
                testing::ThrowsMessage<CachedCopyError>(testing::AllOf(
                    testing::HasSubstr(tables.string()),
                    testing::HasSubstr("(Chatterbox asset is malformed: tables.safetensors: truncated header) "
                                       "and the hub cannot be reached (offline mode)"))));
    EXPECT_EQ(log.containing("; offline mode: the hub cannot be reached, nothing was changed").size(), 1u);
    EXPECT_EQ(fs::file_size(tables), 7u);
    EXPECT_TRUE(fs::exists(local / "tables/voice-default.safetensors"));
    EXPECT_TRUE(hub.requests().empty());
}

// A model that is all there but does not load is fetched once more (the hub download brings that model
// alone); offline it stays as it is and the error names both reasons.
TEST_F(ChatterboxModelSetTest, AModelThatDoesNotLoadIsFetchedOnce) {
    struct Case {
        std::string repo;
        fs::path localFolder;
        std::string file; // relative to the folder
        std::function<void()> load;
    };
    assets::writeMultilingualFolder(published);
    assets::writeNanoFolder(nanoPublished);
    const Case cases[] = {
        {chatterboxMultilingualRepo, local, "Flow-N500-fp16.mlmodelc/model.mil",
         [&] { ChatterboxModels::load(root, {}, {}); }},
        {chatterboxNanoRepo, nanoLocal, "T3Nano-Prefill-T512-M1536-fp16.mlmodelc/model.mil",
         [&] { ChatterboxNanoModels::load(root, ChatterboxNanoOutputCapacity::standard, {}, {}); }},
    };
    assets::writeMultilingualFolder(local);
    assets::writeNanoFolder(nanoLocal);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(fs::exists(c.localFolder / c.file));
        const auto good = fs::file_size(c.localFolder / c.file);
        assets::writeText(c.localFolder / c.file, "program {");
        {
            ChatterboxOfflineSwitch offline(true);
            try {
                c.load();
                ADD_FAILURE() << "loaded offline";
            } catch (const std::exception &error) {
                EXPECT_NE(std::string(error.what()).find("the hub cannot be reached (offline mode)"),
                          std::string::npos)
                    << error.what();
            }
            EXPECT_EQ(fs::file_size(c.localFolder / c.file), 9u) << "offline, nothing is touched";
        }
        const auto before = hub.requests().size();
        c.load();
        EXPECT_EQ(fs::file_size(c.localFolder / c.file), good);
        std::size_t fetches = 0;
        for (const auto &request : hub.requests())
            fetches += request.path.ends_with("/" + c.file) ? 1 : 0;
        EXPECT_EQ(fetches, 1u);
        EXPECT_GT(hub.requests().size(), before);
    }
}

// A 404 on an auxiliary file names the file with the family's prefix and creates nothing.
TEST_F(ChatterboxModelSetTest, AMissingAuxiliaryFileOnTheHubIsAnInvalidResponse) {
    struct Case {
        std::string repo;
        fs::path localFolder;
        std::string description;
        std::function<void()> load;
    };
    assets::writeMultilingualFolder(published);
    fs::remove(published / "tables/tables.safetensors");
    assets::writeNanoFolder(nanoPublished);
    fs::remove(nanoPublished / "tokenizer/merges.txt");
    const Case cases[] = {
        {chatterboxMultilingualRepo, local, "chatterbox tables/tables.safetensors",
         [&] { ChatterboxModels::load(root, {}, {}); }},
        {chatterboxNanoRepo, nanoLocal, "chatterbox-nano tokenizer/merges.txt",
         [&] { ChatterboxNanoModels::load(root, ChatterboxNanoOutputCapacity::standard, {}, {}); }},
    };
    for (const auto &c : cases) {
        try {
            c.load();
            ADD_FAILURE() << "no error for " << c.description;
        } catch (const AssetDownloader::Error &error) {
            EXPECT_EQ(error.statusCode(), 404);
            EXPECT_EQ(error.description(), c.description);
        }
        const std::string path = c.description.substr(c.description.find(' ') + 1);
        EXPECT_FALSE(fs::exists(c.localFolder / path)) << path;
    }
}

// Each auxiliary file is checked by its own reader before it is stored: a body it refuses is never
// written (from then on every load would meet it), and the caller gets the reader's own error, naming the
// file. An empty expectation: the reader's error is not a Chatterbox one (JSON it cannot parse).
TEST_F(ChatterboxModelSetTest, AnAuxiliaryBodyItsReaderRefusesIsNeverStored) {
    assets::writeMultilingualFolder(published);
    assets::writeNanoFolder(nanoPublished);
    struct Case {
        std::string repo;
        fs::path publishedFolder;
        fs::path localFolder;
        std::string file;
        std::string body;
        std::string malformed;
        std::function<void()> load;
    };
    const auto multilingual = [&] { ChatterboxModels::load(root, {}, {}); };
    const auto nano = [&] { ChatterboxNanoModels::load(root, ChatterboxNanoOutputCapacity::standard, {}, {}); };
    const Case cases[] = {
        {chatterboxMultilingualRepo, published, local, "tables/tables.safetensors", "short",
         "tables.safetensors: truncated header", multilingual},
        {chatterboxMultilingualRepo, published, local, "tables/voice-default.safetensors", "short",
         "voice-default.safetensors: truncated header", multilingual},
        {chatterboxMultilingualRepo, published, local, "tokenizer/grapheme_mtl_merged_expanded_v1.json", "{", "",
         multilingual},
        {chatterboxNanoRepo, nanoPublished, nanoLocal, "tables/tables.safetensors", "short",
         "tables.safetensors: truncated header", nano},
        {chatterboxNanoRepo, nanoPublished, nanoLocal, "tokenizer/vocab.json", "[1, 2]", "vocab.json: not an object",
         nano},
        {chatterboxNanoRepo, nanoPublished, nanoLocal, "tokenizer/added_tokens.json", R"({"<|endoftext|>":"x"})",
         "added_tokens.json: non-integer id for '<|endoftext|>'", nano},
    };
    assets::writeMultilingualFolder(local);
    assets::writeNanoFolder(nanoLocal);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string good = readFileContents(c.publishedFolder / c.file);
        hub.addFile(c.repo, c.file, c.body);
        fs::remove(c.localFolder / c.file);
        if (c.malformed.empty())
            EXPECT_ANY_THROW(c.load());
        else
            EXPECT_EQ(chatterboxMalformed(c.load), c.malformed);
        EXPECT_FALSE(fs::exists(c.localFolder / c.file)) << "a body its reader refuses was stored";
        hub.addFile(c.repo, c.file, good);
        c.load();
        EXPECT_EQ(readFileContents(c.localFolder / c.file), good);
    }
}

TEST_F(ChatterboxModelSetTest, NanoRefetchesACorruptVocabularyUnlessOffline) {
    assets::writeNanoFolder(nanoLocal);
    assets::writeNanoFolder(nanoPublished);
    const fs::path vocab = nanoLocal / "tokenizer/vocab.json";
    assets::writeText(vocab, "[1, 2]");
    {
        ChatterboxOfflineSwitch offline(true);
        test_support::LogCapture log("ChatterboxNanoModels");
        EXPECT_THAT([&] { ChatterboxNanoModels::load(root, ChatterboxNanoOutputCapacity::extended, {}, {}); },
                    testing::ThrowsMessage<CachedCopyError>(testing::AllOf(
                        testing::HasSubstr(vocab.string()), testing::HasSubstr("vocab.json: not an object"),
                        testing::HasSubstr("offline mode"))));
        EXPECT_EQ(log.containing("; offline mode: the hub cannot be reached, nothing was changed").size(), 1u);
        EXPECT_EQ(readFileContents(vocab), "[1, 2]");
        EXPECT_TRUE(hub.requests().empty());
        EXPECT_TRUE(fs::exists(nanoLocal / "tables/tables.safetensors"));
    }
    test_support::LogCapture log("ChatterboxNanoModels");
    const auto models = ChatterboxNanoModels::load(root, ChatterboxNanoOutputCapacity::standard, {}, {});
    EXPECT_EQ(models.tokenizer()->vocab().at("Hi"), 12);
    EXPECT_EQ(log.containing("cannot be used (Chatterbox asset is malformed: vocab.json: not an object); "
                             "fetching it again")
                  .size(),
              1u);
    for (const auto &path : ModelNames::ChatterboxNano::auxFiles())
        EXPECT_EQ(fetchesOf(chatterboxNanoRepo, path), 1u) << path;
}

TEST(ChatterboxNanoModelShapes, TablesAndVoiceMustFitTheNanoModel) {
    const auto table = [](int64_t rows, int64_t cols) {
        return ChatterboxTables::Table{rows, cols, {}, nullptr};
    };
    const ChatterboxTables::Nano sound{table(50276, 768), table(6563, 768)};
    const auto voice = [&](int64_t condCols, int prompts, int64_t featRows, std::size_t embedding) {
        ChatterboxTables::Voice v;
        v.condEmb = table(34, condCols);
        v.promptTokens.assign(static_cast<std::size_t>(prompts), 1);
        v.promptFeat = table(featRows, 80);
        v.embedding.assign(embedding, 0);
        return v;
    };
    EXPECT_NO_THROW(ChatterboxNanoModels::validate(sound, voice(768, 500, 1000, 192)));
    struct Case {
        ChatterboxTables::Nano tables;
        ChatterboxTables::Voice voice;
        std::string message;
    };
    const Case cases[] = {
        {{table(50276, 768), table(6562, 768)}, voice(768, 4, 8, 192), "tables dimensions mismatch"},
        {{table(50275, 768), table(6563, 768)}, voice(768, 4, 8, 192), "tables dimensions mismatch"},
        {{table(50276, 1024), table(6563, 1024)}, voice(768, 4, 8, 192), "tables dimensions mismatch"},
        {sound, voice(768, 501, 1002, 192), "voice dimensions mismatch"},
        {sound, voice(768, 500, 1001, 192), "voice dimensions mismatch"},
        {sound, voice(768, 150, 301, 192), "voice dimensions mismatch"},
        {sound, voice(1024, 4, 8, 192), "voice dimensions mismatch"},
        {sound, voice(768, 4, 8, 191), "voice dimensions mismatch"},
        // Tables are tested before the voice.
        {{table(50276, 768), table(6562, 768)}, voice(1024, 4, 8, 192), "tables dimensions mismatch"},
    };
    // A set of models is made through the same check: one that fails it is never made, so no set that
    // passed can hold a table or a voice of another shape.
    const auto made = [](const ChatterboxTables::Nano &tables, const ChatterboxTables::Voice &voice) {
        ChatterboxNanoModels::Parts parts;
        parts.tables = std::make_shared<const ChatterboxTables::Nano>(tables);
        parts.voice = std::make_shared<const ChatterboxTables::Voice>(voice);
        return ChatterboxNanoModels(std::move(parts));
    };
    EXPECT_NO_THROW(made(sound, voice(768, 500, 1000, 192)));
    for (const auto &c : cases) {
        EXPECT_EQ(chatterboxMalformed([&] { ChatterboxNanoModels::validate(c.tables, c.voice); }), c.message);
        EXPECT_EQ(chatterboxMalformed([&] { made(c.tables, c.voice); }), c.message);
    }
    EXPECT_EQ(chatterboxMalformed([] { ChatterboxNanoModels(ChatterboxNanoModels::Parts{}); }), "no tables or voice");
}

} // namespace
} // namespace DuzezorEduzu
