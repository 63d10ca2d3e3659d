// Every place in the libraries that loads a model folder (a compiled model, or a JSON, configuration or
// vocabulary file read beside one) is mapped to the table rows that change what it reads: the declared
// values (ModelFolderMutationTest), what its models return (ModelOutputNaNTest, ModelOutputShapeTest or a
// family's own test) and the numbers of its programs (ModelProgramMutationTest), or to the reason it has
// none. The places are found by walking the sources, and the rows by reading the test registry, so a
// loader added later, or a row turned off, fails here naming it.
#include "tests/support/HostileNumbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace model_folder_loader_coverage {

namespace fs = std::filesystem;

// What a loader's source holds when it loads a model folder or reads a file of one.
const std::vector<std::string> &loaderCalls() {
    static const std::vector<std::string> calls = {
        "MLModel::load(",        "MLModel::compileModel(", "loadCompiledPackage(", "loadCompiledOrPackage(",
        "ModelHub::loadModels(", "json::parse(",           "Json::parse(",         "readFileContents(",
        "readWholeFile(",        "TokenVocabularyJson::",
    };
    return calls;
}

enum class Table { declared, returned, program };

const char *tableName(Table table) {
    switch (table) {
    case Table::declared:
        return "declared values";
    case Table::returned:
        return "returned values";
    case Table::program:
        return "program numbers";
    }
    return "";
}

// The parametrised suites whose rows a family name stands for, by table.
std::vector<std::string> tableSuites(Table table) {
    switch (table) {
    case Table::declared:
        return {"ModelFolderMutationTest"};
    case Table::returned:
        return {"ModelOutputNaNTest", "ModelOutputShapeTest"};
    case Table::program:
        return {"ModelProgramMutationTest"};
    }
    return {};
}

// How one loader is covered in one table: rows of the table (by family name), tests of its own
// ("Suite.Test"), or the reason it needs none.
struct Cover {
    std::vector<std::string> families;
    std::vector<std::string> tests;
    std::string reason;
};

struct Loader {
    std::string source; // below the source root
    Cover declared;
    Cover returned;
    Cover program;
};

const std::string sharedReader = "the shared reader: each caller is mapped";
const std::string noModel = "loads no compiled model";
const std::string notAModelFolder = "reads a caller's or the hub's own file, not a model folder";
const std::string wordLists =
    "a lexicon or dictionary of words: no number it holds sizes an array a model is given";
const std::string noFamily = "a loader template no library family instantiates";
const std::string diarizerFaults =
    "ModelOutputFaultsTest.ADiarizerFamilyRefusesAnOutputHoldingNaNMissingOrOutOfRangeNamingIt";

Cover rows(std::vector<std::string> families) {
    return {std::move(families), {}, {}};
}
Cover ownTests(std::vector<std::string> tests) {
    return {{}, std::move(tests), {}};
}
Cover because(const std::string &reason) {
    return {{}, {}, reason};
}
Cover none() {
    return {};
}

// Whole-file readers: JSON, vocabularies and voices read beside the models, no model loaded.
Loader reads(const std::string &source, Cover declared) {
    return {source, std::move(declared), because(noModel), because(noModel)};
}
Loader notModelFolder(const std::string &source, const std::string &reason) {
    return {source, because(reason), because(reason), because(reason)};
}

// clang-format off
const std::vector<Loader> &mappedLoaders() {
    static const std::vector<Loader> loaders = {
        // Recognisers
        {"DuzezorEduzu/ASR/Canary/CanaryModels.cpp", rows({"Canary"}), rows({"Canary"}), rows({"Canary"})},
        {"DuzezorEduzu/ASR/Cohere/CoherePipeline.cpp", rows({"Cohere"}), rows({"Cohere"}), rows({"Cohere"})},
        {"DuzezorEduzu/ASR/Paraformer/ParaformerModels.cpp", rows({"Paraformer"}), rows({"Paraformer"}), rows({"Paraformer"})},
        {"DuzezorEduzu/ASR/SenseVoice/SenseVoiceModels.cpp", rows({"SenseVoice"}), rows({"SenseVoice"}), rows({"SenseVoice"})},
        notModelFolder("DuzezorEduzu/ASR/Parakeet/ParakeetLanguageModels.h", noFamily),
        notModelFolder("DuzezorEduzu/ASR/Parakeet/ParakeetLanguageModels.cpp", noFamily),
        notModelFolder("DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.cpp",
                       notAModelFolder),
        reads("DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModels.cpp", rows({"ParakeetTdt"})),
        {"DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModelsLoad.cpp", rows({"ParakeetTdt"}),
         rows({"ParakeetTdt"}), rows({"ParakeetTdt"})},
        reads("DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/BpeTokenizer.cpp", rows({"CtcKeywordModels"})),
        {"DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcModels.cpp", rows({"CtcKeywordModels"}),
         rows({"CtcKeywordModels"}), rows({"CtcKeywordModels"})},
        {"DuzezorEduzu/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.cpp", rows({"StreamingEou"}),
         rows({"StreamingEou"}), rows({"StreamingEou"})},
        reads("DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.cpp",
              rows({"NemotronMultilingual"})),
        reads("DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.cpp", rows({"NemotronEnglish"})),
        {"DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.cpp", rows({"NemotronEnglish"}),
         rows({"NemotronEnglish"}), rows({"NemotronEnglish"})},
        {"DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManagerBundles.cpp",
         rows({"NemotronMultilingual"}), rows({"NemotronMultilingual"}), rows({"NemotronMultilingual"})},
        reads("DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManagerDownloads.cpp",
              rows({"NemotronMultilingual"})),
        {"DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManagerShared.cpp",
         rows({"NemotronMultilingual"}), rows({"NemotronMultilingual"}), rows({"NemotronMultilingual"})},
        reads("DuzezorEduzu/ASR/Parakeet/Streaming/Tokenizer.cpp",
              rows({"NemotronEnglish", "StreamingEou", "Unified", "Canary"})),
        {"DuzezorEduzu/ASR/Parakeet/Unified/UnifiedModelLoading.cpp", rows({"Unified"}), rows({"Unified"}), rows({"Unified"})},

        // Detectors, diarizers, embedders, enhancers, decision models
        {"DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzManager.cpp", rows({"DedA1Ravuz"}), ownTests({diarizerFaults}),
         rows({"DedA1Ravuz"})},
        {"DuzezorEduzu/Diarizer/Core/DiarizerModels.cpp", rows({"OnlineDiarizer"}),
         Cover{{"OnlineDiarizer"},
               {"DiarizerManagerTest.AnEmbeddingModelWithoutTheEmbeddingOutputIsRefused",
                "OnlineSegmentationTest.UnusableOutputsAreProcessingFailures"},
               {}},
         rows({"OnlineDiarizer"})},
        reads("DuzezorEduzu/Diarizer/LS-EEND/LSEENDMetadata.cpp", rows({"LsEend"})),
        {"DuzezorEduzu/Diarizer/LS-EEND/LSEENDModel.cpp", rows({"LsEend"}), ownTests({diarizerFaults}), rows({"LsEend"})},
        {"DuzezorEduzu/Diarizer/Nemotron3/Nemotron3ModelsLoad.cpp", rows({"Nemotron3Diarizer"}),
         Cover{{"Nemotron3Diarizer"}, {diarizerFaults}, {}}, rows({"Nemotron3Diarizer"})},
        {"DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerModels.cpp", rows({"OfflineDiarizer"}),
         Cover{{"OfflineDiarizer"}, {diarizerFaults}, {}}, rows({"OfflineDiarizer"})},
        {"DuzezorEduzu/Diarizer/Sortformer/SortformerModels.cpp", rows({"StreamingSortformer", "OfflineSortformer"}),
         ownTests({diarizerFaults}), rows({"StreamingSortformer", "OfflineSortformer"})},
        // The hub's copy of the model the offline rows load by path, its outputs read by the streaming
        // diarizer's reader.
        {"DuzezorEduzu/Diarizer/Sortformer/Offline/OfflineSortformerModels.cpp", rows({"OfflineSortformer"}),
         rows({"OfflineSortformer"}), rows({"OfflineSortformer"})},
        {"DuzezorEduzu/Enhancement/DararORU/DararOruManager.cpp", rows({"DararOru"}),
         Cover{{"DararOru"}, {diarizerFaults}, {}}, rows({"DararOru"})},
        {"DuzezorEduzu/Speaker/CampPlusModels.cpp", rows({"CampPlus"}), Cover{{"CampPlus"}, {diarizerFaults}, {}},
         rows({"CampPlus"})},
        {"DuzezorEduzu/VAD/FsmnVadModels.cpp", rows({"FsmnVad"}), Cover{{"FsmnVad"}, {diarizerFaults}, {}},
         rows({"FsmnVad"})},
        {"DuzezorEduzu/VAD/VadManager.cpp", rows({"SileroVad"}),
         Cover{{"SileroVad"}, {"VadManagerTest.MissingOrBrokenOutputsFailTheStep"}, {}}, rows({"SileroVad"})},
        // The service's own detector: the same model and manager as the Silero family.
        {"HarkenerCore/HarkenerEngine.cpp", rows({"SileroVad"}),
         Cover{{"SileroVad"}, {"VadManagerTest.MissingOrBrokenOutputsFailTheStep"}, {}}, rows({"SileroVad"})},

        // Synthesis and grapheme-to-phoneme models
        reads("DuzezorEduzu/TTS/Chatterbox/Assets/ChatterboxSafetensorsFile.cpp",
              rows({"ChatterboxMultilingual", "ChatterboxNano"})),
        {"DuzezorEduzu/TTS/Chatterbox/ChatterboxModelSet.cpp", rows({"ChatterboxMultilingual", "ChatterboxNano"}),
         ownTests({"ChatterboxGenerationTest.AStageOutputHoldingNaNIsRefusedNamingIt",
                   "ChatterboxNanoGenerationTest.AStageOutputHoldingNaNIsRefusedNamingIt"}),
         rows({"ChatterboxMultilingual", "ChatterboxNano"})},
        reads("DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.cpp", rows({"ChatterboxNano"})),
        reads("DuzezorEduzu/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.cpp", rows({"ChatterboxMultilingual"})),
        {"DuzezorEduzu/TTS/G2P/G2PModel.cpp", rows({"EnglishG2P"}), rows({"EnglishG2P"}), rows({"EnglishG2P"})},
        reads("DuzezorEduzu/TTS/G2P/G2PVocabulary.cpp", rows({"EnglishG2P"})),
        {"DuzezorEduzu/TTS/G2P/MultilingualG2PModel.cpp", rows({"MultilingualG2P"}), rows({"MultilingualG2P"}),
         rows({"MultilingualG2P"})},
        {"DuzezorEduzu/TTS/Inflect/Pipeline/InflectModelStore.cpp", rows({"Inflect"}), rows({"Inflect"}),
         rows({"Inflect"})},
        reads("DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneVocab.cpp", rows({"Kokoro", "KokoroV3", "Paradee"})),
        reads("DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.cpp", because(wordLists)),
        reads("DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.cpp", because(wordLists)),
        reads("DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.cpp", because(wordLists)),
        {"DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneModelStore.cpp", rows({"Kokoro"}), rows({"Kokoro"}), rows({"Kokoro"})},
        {"DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneModelStoreFrontEnds.cpp", rows({"Kokoro"}), rows({"Kokoro"}),
         rows({"Kokoro"})},
        reads("DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.cpp", rows({"Kokoro"})),
        reads("DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3AssetsCoding.cpp", rows({"KokoroV3"})),
        reads("DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3BaseIndex.cpp", rows({"KokoroV3"})),
        reads("DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Ensure.cpp", rows({"KokoroV3"})),
        {"DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3ModelOpening.cpp", rows({"KokoroV3"}), rows({"KokoroV3"}), rows({"KokoroV3"})},
        reads("DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3NativeSource.cpp", rows({"KokoroV3"})),
        reads("DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Voices.cpp", rows({"KokoroV3"})),
        reads("DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsG2pResources.cpp", because(wordLists)),
        {"DuzezorEduzu/TTS/LuxTts/LuxTtsModelStore.cpp", rows({"LuxTts"}), rows({"LuxTts"}), rows({"LuxTts"})},
        {"DuzezorEduzu/TTS/NeuTts/NeuTtsModels.cpp", rows({"NeuTts"}),
         ownTests({"NeuTtsSynthesizerTest.AModelOutputHoldingNaNIsRefusedNamingIt",
                   "NeuTtsSynthesizerTest.ShortOrMissingOutputsAreNamedBeforeTheyAreRead"}),
         rows({"NeuTts"})},
        reads("DuzezorEduzu/TTS/NeuTts/NeuTtsPrompt.cpp", rows({"NeuTts"})),
        reads("DuzezorEduzu/TTS/NeuTts/NeuTtsSynthesizer.cpp", rows({"NeuTts"})),
        reads("DuzezorEduzu/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.cpp", rows({"NeuTts"})),
        {"DuzezorEduzu/TTS/Paradee/Pipeline/ParadeeModelStore.cpp", rows({"Paradee"}), rows({"Paradee"}), rows({"Paradee"})},
        reads("DuzezorEduzu/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.cpp", rows({"PocketTts"})),
        {"DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsModelStore.cpp", rows({"PocketTts"}), rows({"PocketTts"}),
         rows({"PocketTts"})},
        {"DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsModelStoreVoices.cpp", rows({"PocketTts"}),
         rows({"PocketTts"}), rows({"PocketTts"})},
        reads("DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerMimi.cpp", rows({"PocketTts"})),
        reads("DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.cpp", rows({"PocketTts"})),
        reads("DuzezorEduzu/TTS/Shared/LexiconAssetCache.cpp", because(wordLists)),
        reads("DuzezorEduzu/TTS/Shared/SafetensorsHeader.cpp", rows({"PocketTts", "EnglishG2P"})),
        {"DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2ModelStore.cpp", rows({"StyleTts2"}), rows({"StyleTts2"}),
         rows({"StyleTts2"})},
        reads("DuzezorEduzu/TTS/Supertonic3/Supertonic3Manager.cpp", rows({"Supertonic3"})),
        {"DuzezorEduzu/TTS/Supertonic3/Supertonic3ModelStore.cpp", rows({"Supertonic3"}), rows({"Supertonic3"}),
         rows({"Supertonic3"})},
        reads("DuzezorEduzu/TTS/Supertonic3/Supertonic3VoiceStyle.cpp", rows({"Supertonic3"})),

        // Shared readers and the hub
        notModelFolder("DuzezorEduzu/Shared/Download/HFTreeLister.cpp", notAModelFolder),
        notModelFolder("DuzezorEduzu/Shared/Download/HubRefusal.cpp",
                       "reads the message of a refused hub answer, not a model folder"),
        notModelFolder("DuzezorEduzu/Shared/Download/ModelHubLoad.cpp", sharedReader),
        notModelFolder("DuzezorEduzu/Shared/Files/FileContents.cpp", sharedReader),
        notModelFolder("DuzezorEduzu/Shared/Files/FileContents.h", sharedReader),
        notModelFolder("DuzezorEduzu/Shared/Files/MappedFile.cpp", sharedReader),
        notModelFolder("DuzezorEduzu/Shared/ModelIO/PackageLoading.cpp", sharedReader),
        notModelFolder("DuzezorEduzu/Shared/ModelIO/PackageLoading.h", sharedReader),
        notModelFolder("DuzezorEduzu/Shared/ModelIO/TokenVocabularyJson.cpp", sharedReader),
        notModelFolder("DuzezorEduzu/Shared/ModelIO/TokenVocabularyJson.h", sharedReader),
        notModelFolder("HarkenerCore/CorrectionStore.cpp", notAModelFolder),
        notModelFolder("HarkenerCore/TermDictionary.cpp", notAModelFolder),
    };
    return loaders;
}

// clang-format on

// Every source below the libraries that holds a loader call, relative to the source root.
std::vector<std::string> loaderSources(const fs::path &root) {
    std::vector<std::string> found;
    for (const char *library : {"DuzezorEduzu", "HarkenerCore"}) {
        for (const auto &entry : fs::recursive_directory_iterator(root / library)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h"))
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            const std::string source = text.str();
            if (std::any_of(loaderCalls().begin(), loaderCalls().end(),
                            [&](const std::string &call) { return source.find(call) != std::string::npos; }))
                found.push_back(entry.path().lexically_relative(root).generic_string());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// What the registry holds: the families each parametrised suite runs (on, or only DISABLED_), and the
// plain tests that run.
struct RegisteredRows {
    std::map<std::string, std::set<std::string>> on;  // suite -> families
    std::map<std::string, std::set<std::string>> off; // suite -> families only run on demand
    std::set<std::string> tests;                      // "Suite.Test" of tests that run
};

RegisteredRows registeredRows() {
    RegisteredRows found;
    const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite &suite = *unit.GetTestSuite(s);
        std::string suiteName = suite.name();
        bool disabled = suiteName.starts_with("DISABLED_");
        const auto slash = suiteName.find('/');
        if (slash != std::string::npos) {
            disabled = disabled || suiteName.substr(0, slash).starts_with("DISABLED_");
            suiteName = suiteName.substr(slash + 1);
        }
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const std::string testName = suite.GetTestInfo(t)->name();
            const bool off = disabled || testName.starts_with("DISABLED_");
            const auto at = testName.rfind('/');
            if (at != std::string::npos && suite.GetTestInfo(t)->value_param() != nullptr) {
                (off ? found.off : found.on)[suiteName].insert(testName.substr(at + 1));
            } else if (!off) {
                found.tests.insert(suiteName + "." + testName);
            }
        }
    }
    return found;
}

bool onInTable(const RegisteredRows &registry, Table table, const std::string &family) {
    for (const auto &suite : tableSuites(table)) {
        const auto rows = registry.on.find(suite);
        if (rows != registry.on.end() && rows->second.contains(family))
            return true;
    }
    return false;
}

bool offInTable(const RegisteredRows &registry, Table table, const std::string &family) {
    for (const auto &suite : tableSuites(table)) {
        const auto rows = registry.off.find(suite);
        if (rows != registry.off.end() && rows->second.contains(family))
            return true;
    }
    return false;
}

const Cover &coverIn(const Loader &loader, Table table) {
    switch (table) {
    case Table::declared:
        return loader.declared;
    case Table::returned:
        return loader.returned;
    case Table::program:
        break;
    }
    return loader.program;
}

std::vector<std::string> coverFailures(const Loader &loader, Table table, const RegisteredRows &registry) {
    std::vector<std::string> failures;
    const std::string where = loader.source + " (" + tableName(table) + "): ";
    const Cover &cover = coverIn(loader, table);
    for (const auto &family : cover.families)
        if (!onInTable(registry, table, family))
            failures.push_back(where + "no rows run for family " + family +
                               (offInTable(registry, table, family) ? " (only DISABLED_)" : ""));
    for (const auto &test : cover.tests)
        if (!registry.tests.contains(test))
            failures.push_back(where + "no test " + test + " runs");
    if (cover.families.empty() && cover.tests.empty() && cover.reason.empty())
        failures.push_back(where + "mapped to no rows, test or reason");
    return failures;
}

TEST(ModelFolderLoaderCoverageTest, EveryLoaderOfAModelFolderIsMappedToTheRowsThatChangeWhatItReads) {
    const std::vector<std::string> found = loaderSources(test_support::hostile::sourceRoot());
    ASSERT_FALSE(found.empty()) << "no loader found below " << test_support::hostile::sourceRoot();
    const RegisteredRows registry = registeredRows();

    std::map<std::string, const Loader *> mapped;
    for (const Loader &loader : mappedLoaders())
        EXPECT_TRUE(mapped.emplace(loader.source, &loader).second) << "mapped twice: " << loader.source;

    const std::set<std::string> exists(found.begin(), found.end());
    for (const auto &source : found)
        EXPECT_TRUE(mapped.contains(source)) << source << " loads a model folder and is mapped to no table";
    for (const auto &[source, loader] : mapped)
        EXPECT_TRUE(exists.contains(source)) << source << " is mapped yet loads no model folder (gone or renamed)";

    for (const Loader &loader : mappedLoaders())
        for (const Table table : {Table::declared, Table::returned, Table::program})
            for (const auto &failure : coverFailures(loader, table, registry))
                ADD_FAILURE() << failure;
}

} // namespace model_folder_loader_coverage
