// What configure rebuilds, keeps and re-reads.
#include "TextStoreFixture.h"

#include "HarkenerCore/CorrectionStore.h"
#include "HarkenerCore/TermDictionary.h"
#include "platform/sys/SystemLog.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using harkener::FileTextStores;
using harkener::TextStorePaths;
using textstoretest::StoreOptions;
using textstoretest::TextStoreFolder;
using TT = HarkenerCoreTest::TextTestFolder;

namespace {

class TextStoresConfigureTest : public ::testing::Test {
protected:
    TextStoreFolder folder_;
    StoreOptions options_;
    FileTextStores stores_{options_.options()};
};

} // namespace

TEST_F(TextStoresConfigureTest, UnchangedInputsKeepTheDictionaryAndCatalogEvenOnReload) {
    folder_.writeUserTerms("Zorblatt\tutente\tvarie\n");
    stores_.configure(folder_.allPaths(), false);
    const auto terms = stores_.terms();
    ASSERT_TRUE(terms);
    EXPECT_EQ(terms->terms().size(), 3u);
    EXPECT_EQ(stores_.termCount(), 3u);
    EXPECT_EQ(stores_.userTermCount(), 1u);
    const auto catalog = stores_.catalog();
    const auto user = stores_.userDictionary();
    stores_.configure(folder_.allPaths(), true);
    EXPECT_EQ(stores_.terms(), terms);
    EXPECT_EQ(stores_.catalog(), catalog);
    EXPECT_EQ(stores_.userDictionary(), user);
    // A changed catalogue file in the same folder does not count.
    folder_.writeList("terms/termini_professioni_v1.tsv", "Docker\tx\tx\n");
    stores_.configure({}, true);
    EXPECT_EQ(stores_.terms(), terms);
}

TEST_F(TextStoresConfigureTest, TouchedBlocksFileRebuildsDictionaryDropsCatalogAndRebuildsUserTerms) {
    folder_.writeUserTerms("Zorblatt\tutente\tvarie\n");
    stores_.configure(folder_.allPaths(), false);
    const auto terms = stores_.terms();
    const auto catalog = stores_.catalog();
    const auto user = stores_.userDictionary();
    folder_.write("term-blocks.json", R"(["risponsabilita"])");
    stores_.configure({}, false);
    ASSERT_NE(stores_.terms(), terms);
    EXPECT_EQ(stores_.terms()->blocked(), (std::set<std::string>{"risponsabilita"}));
    EXPECT_NE(stores_.catalog(), catalog);
    EXPECT_NE(stores_.userDictionary(), user);
    // The correction store learns against the new dictionary.
    stores_.configure(textstoretest::correctionsOnly(folder_.correctionsFile()), false);
    EXPECT_EQ(stores_.corrections()->termDictionary(), stores_.terms());
}

TEST_F(TextStoresConfigureTest, ReloadRereadsCorrectionsAndStoredMetadataAndKeepsTheFolder) {
    stores_.configure(folder_.allPaths(), false);
    const auto terms = stores_.terms();
    ASSERT_TRUE(stores_.addByHand("fatura", "fattura"));
    ASSERT_TRUE(stores_.setEnabled("fatura", false, {}, {}));

    // Another writer changes both files.
    HarkenerCore::CorrectionRule rule{"kasa", "casa", std::chrono::sys_days(std::chrono::year(2025) / 1 / 1),
                                      1, 0};
    folder_.write("corrections.json", HarkenerCore::CorrectionStore::encode({rule}));
    folder_.write("corrections-meta.json", R"({"origins": {"kasa": "import"}, "disabled": []})");

    // Without reload, a configure that names only the corrections file under the same path keeps
    // both the store and the metadata.
    const auto store = stores_.corrections();
    stores_.configure(textstoretest::correctionsOnly(folder_.correctionsFile()), false);
    EXPECT_EQ(stores_.corrections(), store);
    EXPECT_EQ(stores_.meta().disabled.size(), 1u);

    TextStorePaths reload;
    reload.correctionsPath = folder_.correctionsFile();
    stores_.configure(reload, true);
    EXPECT_NE(stores_.corrections(), store);
    EXPECT_EQ(stores_.correctionCount(), 1u);
    EXPECT_EQ(stores_.meta().origins, (std::map<std::string, std::string>{{"kasa", "import"}}));
    EXPECT_TRUE(stores_.meta().disabled.empty());
    EXPECT_EQ(stores_.terms(), terms);
}

TEST_F(TextStoresConfigureTest, CorrectionsOnlyConfigureKeepsMetadataUnlessReload) {
    stores_.configure(folder_.allPaths(), false);
    ASSERT_TRUE(stores_.addByHand("fatura", "fattura"));
    folder_.write("corrections-meta.json", R"({"origins": {}, "disabled": []})");
    stores_.configure(textstoretest::correctionsOnly((folder_.path() / "other.json").string()), false);
    EXPECT_EQ(stores_.meta().origins.size(), 1u);
    stores_.configure({}, true);
    EXPECT_TRUE(stores_.meta().origins.empty());
}

TEST_F(TextStoresConfigureTest, MissingListsGiveAnEmptyDictionaryNotNone) {
    std::filesystem::remove(folder_.path() / "terms/glossario_legale_it_v1.tsv");
    std::filesystem::remove(folder_.path() / "terms/termini_professioni_v1.tsv");
    stores_.configure(folder_.allPaths(), false);
    ASSERT_TRUE(stores_.terms());
    EXPECT_EQ(stores_.termCount(), 0u);
    ASSERT_TRUE(stores_.catalog());
    EXPECT_TRUE(stores_.catalog()->entries.empty());
    // Without any configure there is nothing at all.
    FileTextStores fresh(options_.options());
    EXPECT_FALSE(fresh.terms());
    EXPECT_FALSE(fresh.catalog());
    EXPECT_FALSE(fresh.userTermsPath());
    EXPECT_EQ(fresh.correctionCount(), 0u);
}

TEST_F(TextStoresConfigureTest, StampChangesWithTheFile) {
    EXPECT_EQ(FileTextStores::stamp(std::nullopt), "-");
    EXPECT_EQ(FileTextStores::stamp((folder_.path() / "none").string()), "-");
    const auto file = folder_.write("f.txt", "abc");
    const std::string first = FileTextStores::stamp(file.string());
    EXPECT_TRUE(first.ends_with(":3")) << first;
    folder_.write("f.txt", "abcd");
    EXPECT_NE(FileTextStores::stamp(file.string()), first);
}

TEST_F(TextStoresConfigureTest, FlushWritesHeldBackCounters) {
    stores_.configure(folder_.allPaths(), false);
    ASSERT_TRUE(stores_.addByHand("fatura", "fattura"));
    // The first use saves at once; the next ones within the interval are held back.
    const auto store = stores_.corrections();
    store->apply("fatura");
    store->apply("fatura fatura");
    const auto countOnDisk = [&] {
        return nlohmann::json::parse(TT::read(folder_.correctionsFile()))[0]["timesApplied"].get<int>();
    };
    EXPECT_LT(countOnDisk(), 3);
    stores_.flush();
    EXPECT_EQ(countOnDisk(), 3);
}

// Two configure calls overlap: the first is still building its dictionary when the second, naming other
// files, runs to its end. Whichever finishes last, the stores hold the files the second one named.
TEST_F(TextStoresConfigureTest, AnOlderConfigureFinishingLastLeavesTheNewerOnesFiles) {
    stores_.configure(folder_.allPaths(), false);
    ASSERT_TRUE(stores_.addByHand("fatura", "fattura"));
    // The older call's blocks path is a folder: the warning it logs while its dictionary is being built
    // is where it is held (the log is locked meanwhile; the newer call's files are plain or absent and
    // log nothing).
    const auto heldBlocks = folder_.path() / "held-blocks";
    std::filesystem::create_directories(heldBlocks);
    const TextStorePaths older{folder_.termsDir(), heldBlocks.string(), folder_.correctionsFile(),
                               folder_.userTermsFile(), folder_.metaFile()};
    std::filesystem::create_directories(folder_.path() / "newer-terms"); // no lists: no built-in terms
    const TextStorePaths newer{
        (folder_.path() / "newer-terms").string(), (folder_.path() / "newer-blocks.json").string(),
        (folder_.path() / "newer-corrections.json").string(),
        (folder_.path() / "newer-user-terms.tsv").string(), (folder_.path() / "newer-meta.json").string()};

    std::promise<void> olderBuilding, newerDone;
    std::shared_future<void> release = newerDone.get_future().share();
    std::once_flag held;
    platform::sys::SystemLog::setSinkForTesting([&](const platform::sys::SystemLogRecord &record) {
        if (record.message.find(heldBlocks.string()) != std::string::npos)
            std::call_once(held, [&] {
                olderBuilding.set_value();
                release.wait();
            });
    });
    std::thread olderCall([&] { stores_.configure(older, false); });
    olderBuilding.get_future().wait();
    stores_.configure(newer, false);
    newerDone.set_value();
    olderCall.join();
    platform::sys::SystemLog::setSinkForTesting({});

    EXPECT_EQ(stores_.termCount(), 0u);
    ASSERT_TRUE(stores_.catalog());
    EXPECT_TRUE(stores_.catalog()->entries.empty());
    EXPECT_EQ(stores_.correctionCount(), 0u); // the newer, empty corrections file
    EXPECT_EQ(stores_.userTermsPath(), newer.userTermsPath);
    EXPECT_TRUE(stores_.meta().origins.empty());
    // The next configure with the newer files finds everything built from them already.
    const auto terms = stores_.terms();
    stores_.configure(newer, false);
    EXPECT_EQ(stores_.terms(), terms);
}
