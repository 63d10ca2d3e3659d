#include "harkener-speech/Dictation/HistoryStore.h"

#include "HarkenerCore/CorrectionStore.h"
#include "harkener-speech/StoreWriteError.h"
#include "tests/HarkenerCore/TextTestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>

namespace {

using namespace std::chrono;

sys_seconds historyTestDate(int hour, int minute = 0, int second = 0) {
    return sys_days(year(2025) / 3 / 1) + hours(hour) + minutes(minute) + seconds(second);
}

harkener::Dictation historyTestItem(const std::string &id, sys_seconds date,
                                    const std::string &text = "ciao") {
    harkener::Dictation d;
    d.id = id;
    d.date = date;
    d.seconds = 1.5;
    d.text = text;
    return d;
}

// Runs the store in UTC so ids follow the test's clock.
class HistoryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    HarkenerCoreTest::TextTestFolder folder;
    std::filesystem::path root() const { return folder.path() / "history"; }
};

TEST_F(HistoryStoreTest, JsonFormKeepsExactlyTheRequiredKeysAndDecodesOnlyWholeSeconds) {
    const auto item = historyTestItem("20250301-132530", historyTestDate(13, 25, 30));
    const auto json = item.json();
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"corrected", "date", "id", "seconds", "text", "wrong"}));
    EXPECT_EQ(json["date"], "2025-03-01T13:25:30Z");
    EXPECT_EQ(harkener::Dictation::fromJson(json), item);

    struct HistoryJsonCase {
        const char *what;
        std::function<void(nlohmann::json &)> change;
    };
    const std::vector<HistoryJsonCase> broken = {
        {"no corrected", [](nlohmann::json &j) { j.erase("corrected"); }},
        {"no wrong", [](nlohmann::json &j) { j.erase("wrong"); }},
        {"date with a fraction", [](nlohmann::json &j) { j["date"] = "2025-03-01T13:25:30.5Z"; }},
        {"date with an offset", [](nlohmann::json &j) { j["date"] = "2025-03-01T13:25:30+01:00"; }},
        {"seconds as text", [](nlohmann::json &j) { j["seconds"] = "1.5"; }},
        {"app as a number", [](nlohmann::json &j) { j["app"] = 3; }},
    };
    for (const auto &c : broken) {
        auto j = json;
        c.change(j);
        EXPECT_FALSE(harkener::Dictation::fromJson(j)) << c.what;
    }
    EXPECT_FALSE(harkener::Dictation::fromJson(nlohmann::json::array()));
}

TEST_F(HistoryStoreTest, ReloadSkipsUnreadableEntriesAndSortsNewestFirst) {
    harkener::HistoryStore store(root());
    store.save(historyTestItem("20250301-100000", historyTestDate(10)));
    store.save(historyTestItem("20250301-120000", historyTestDate(12)));
    store.save(historyTestItem("20250301-110000", historyTestDate(11)));
    auto bad = historyTestItem("20250301-090000", historyTestDate(9)).json();
    bad.erase("corrected");
    folder.write("history/20250301-090000/entry.json", bad.dump());
    auto fraction = historyTestItem("20250301-080000", historyTestDate(8)).json();
    fraction["date"] = "2025-03-01T08:00:00.5Z";
    folder.write("history/20250301-080000/entry.json", fraction.dump());
    std::filesystem::create_directories(root() / "20250301-070000"); // a failed transcription
    folder.write("history/notes.txt", "x");
    // An entry naming another folder would later steer a removal there.
    auto elsewhere = historyTestItem("..", historyTestDate(13)).json();
    folder.write("history/20250301-130000/entry.json", elsewhere.dump());

    store.reload();
    std::vector<std::string> ids;
    for (const auto &d : store.items())
        ids.push_back(d.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"20250301-120000", "20250301-110000", "20250301-100000"}));
}

TEST_F(HistoryStoreTest, ALengthThatIsNoNumberIsRefusedRatherThanSavedUnreadable) {
    harkener::HistoryStore store(root());
    const std::vector<std::function<void(const harkener::Dictation &)>> saves = {
        [&](const harkener::Dictation &item) { store.save(item); },
        [&](const harkener::Dictation &item) { store.saveUnflushed(item); },
    };
    for (const double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()})
        for (const auto &save : saves) {
            auto item = historyTestItem("20250301-132530", historyTestDate(13, 25, 30));
            item.seconds = bad;
            try {
                save(item);
                ADD_FAILURE() << bad << " was saved";
            } catch (const harkener::StoreWriteError &error) {
                EXPECT_EQ(error.reason(), "\"seconds\" is not a finite number") << bad;
            }
            EXPECT_FALSE(std::filesystem::exists(root() / item.id / "entry.json")) << bad;
        }
}

TEST_F(HistoryStoreTest, DiscardAndRemoveActOnlyOnHistoryIds) {
    harkener::HistoryStore store(root());
    store.save(historyTestItem("20250301-100000", historyTestDate(10)));
    folder.write("keep.txt", "data root file");
    for (const std::string id : {"", "..", ".", "../history", "20250301-10000", "20250301-100000-1"})
        store.discard(id);
    store.remove("..");
    EXPECT_TRUE(std::filesystem::exists(root() / "20250301-100000" / "entry.json"));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "keep.txt"));
    store.reload();
    store.remove("20250301-100000");
    EXPECT_FALSE(std::filesystem::exists(root() / "20250301-100000"));
    EXPECT_TRUE(store.items().empty());
}

TEST_F(HistoryStoreTest, IdsOfOneSecondGetSuffixesSoADiscardSparesTheFirstDictation) {
    const auto now = system_clock::time_point(historyTestDate(14, 25, 30));
    harkener::HistoryStore store(root(), [now] { return now; });
    const auto first = store.newRecording();
    EXPECT_EQ(first.id, "20250301-142530");
    EXPECT_EQ(first.audio, root() / "20250301-142530" / "audio.m4a");
    store.save(historyTestItem(first.id, historyTestDate(14, 25, 30)));
    store.insertFront(historyTestItem(first.id, historyTestDate(14, 25, 30)));
    const auto second = store.newRecording();
    EXPECT_EQ(second.id, "20250301-142530-2");
    store.discard(second.id); // the second one was too short
    EXPECT_TRUE(std::filesystem::exists(root() / first.id / "entry.json"));

    // Taken on disk too, by a store that never saw it in memory.
    harkener::HistoryStore other(root(), [now] { return now; });
    EXPECT_EQ(other.newRecording().id, "20250301-142530-2");
    EXPECT_EQ(other.newRecording().id, "20250301-142530-3");
}

TEST_F(HistoryStoreTest, CorrectionsAreLearnedOnceAndAgainAfterAChange) {
    HarkenerCore::CorrectionStore corrections(folder.path() / "corrections.json");
    harkener::HistoryStore store(root());
    auto item = historyTestItem("20250301-100000", historyTestDate(10), "scrivi a rossi");
    item.wrong = true;
    item.corrected = "scrivi a russo";
    auto same = historyTestItem("20250301-110000", historyTestDate(11), "ciao mondo");
    same.wrong = true;
    same.corrected = "ciao mondo"; // equal to the text: nothing to learn
    store.save(item);
    store.save(same);
    store.reload();

    EXPECT_EQ(store.learnFromCorrections(corrections), 1);
    EXPECT_EQ(store.learnFromCorrections(corrections), 0);
    store.reload(); // the mark was written to disk
    EXPECT_EQ(store.items()[1].learned, std::optional<std::string>("scrivi a russo"));
    EXPECT_FALSE(store.items()[0].learned);

    auto changed = store.items()[1];
    changed.corrected = "scrivi a bianchi";
    store.update(changed);
    EXPECT_EQ(store.learnFromCorrections(corrections), 1);
}

} // namespace
