// The service's own files, written by a child process that is killed at seeded moments: the rule
// metadata, the correction rules and user terms behind the text stores, and the dictation history
// with its recordings. After each kill a fresh start reads everything the finished steps wrote.
#include "harkener-speech/Dictation/HistoryStore.h"
#include "harkener-speech/FileTextStores.h"
#include "harkener-speech/RuleMeta.h"

#include "HarkenerCore/SampleStore.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/PCMBuffer.h"

#include "tests/HarkenerCore/TextTestFolder.h"
#include "tests/support/KillRounds.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace {

using namespace std::chrono;
using test_support::KillRound;
using test_support::KillRoundsOptions;

// What the steps of the text-store child do, by step number.
enum class StoreKillStep { addRule, switchOff, addTerm };

StoreKillStep storeKillStep(int step) {
    return static_cast<StoreKillStep>(step % 3);
}

std::string storeKillWrong(int step) {
    return "sbaglio" + std::to_string(step);
}

TEST(ServiceStoreKill, TextStoreFilesKeepEveryFinishedChange) {
    if (test_support::rerunKillTestInFreshProcess())
        return;
    test_support::TempFolder dir("store-kill", test_support::killRoundsParentFolder());
    const auto data = dir.path() / "data";
    const auto baseline = dir.path() / "baseline";
    harkener::TextStorePaths paths;
    paths.correctionsPath = (data / "corrections.json").string();
    paths.metaPath = (data / "corrections-meta.json").string();
    paths.userTermsPath = (data / "user-terms.tsv").string();
    std::vector<std::string> reports;
    const auto open = [&](bool keepReports) {
        harkener::FileTextStores::Options options;
        options.systemKnows = [](const std::string &) { return false; };
        options.clock = [] { return system_clock::time_point(hours(490000)); };
        if (keepReports)
            options.report = [&](const std::string &line) { reports.push_back(line); };
        else
            options.report = [](const std::string &) {};
        auto stores = std::make_unique<harkener::FileTextStores>(options);
        stores->configure(paths, false);
        return stores;
    };
    KillRoundsOptions options;
    options.rounds = 90;
    options.maxCompletedBeforeKill = 6;
    options.writeLimit = 30;
    test_support::runKillRounds(
        options,
        [&](int round) {
            std::filesystem::remove_all(data);
            if (round > 0) {
                std::filesystem::copy(baseline, data);
                return;
            }
            // Earlier rules and terms, so every write replaces a file of some size; made once.
            std::filesystem::create_directories(data);
            auto stores = open(false);
            for (int k = 0; k < 300; ++k)
                ASSERT_TRUE(stores->addByHand("prima" + std::to_string(k), "dopo"));
            ASSERT_TRUE(stores->setEnabled("prima0", false, {}, {}));
            for (int k = 0; k < 50; ++k)
                ASSERT_TRUE(stores->addUserTerm("Termine" + std::to_string(k), "", ""));
            std::filesystem::copy(data, baseline);
        },
        [&](int step) {
            auto stores = open(false);
            bool done = false;
            switch (storeKillStep(step)) {
            case StoreKillStep::addRule:
                done = stores->addByHand(storeKillWrong(step), "giusto");
                break;
            case StoreKillStep::switchOff:
                done = stores->setEnabled(storeKillWrong(step - 1), false, {}, {});
                break;
            case StoreKillStep::addTerm:
                done = stores->addUserTerm("Nuovo" + std::to_string(step), "", "");
                break;
            }
            if (!done)
                throw std::runtime_error("step " + std::to_string(step) + " refused");
        },
        [&](const KillRound &round) {
            reports.clear();
            auto stores = open(true);
            EXPECT_EQ(reports, std::vector<std::string>{}) << round.describe();
            std::map<std::string, nlohmann::json> rules;
            for (const auto &rule : stores->ruleList())
                rules[rule["from"].get<std::string>()] = rule;
            std::set<std::string> terms;
            for (const auto &term : stores->userTerms())
                terms.insert(term.term);
            EXPECT_FALSE(rules.at("prima0")["on"].get<bool>()) << round.describe();
            // Nothing else came or went: the earlier rules and terms, then what the steps added.
            std::set<std::string> expectedRules, expectedTerms;
            for (int k = 0; k < 300; ++k)
                expectedRules.insert("prima" + std::to_string(k));
            for (int k = 0; k < 50; ++k)
                expectedTerms.insert("Termine" + std::to_string(k));
            for (int step = 0; step <= round.completed; ++step) {
                const bool finished = step < round.completed;
                SCOPED_TRACE("step " + std::to_string(step) + (finished ? " (finished)" : " (in flight)"));
                switch (storeKillStep(step)) {
                case StoreKillStep::addRule: {
                    const auto rule = rules.find(storeKillWrong(step));
                    if (rule == rules.end()) {
                        EXPECT_FALSE(finished) << round.describe();
                        break;
                    }
                    expectedRules.insert(rule->first);
                    EXPECT_EQ(rule->second["origin"], "mano") << round.describe();
                    if (step + 1 < round.completed) { // its switch-off finished
                        EXPECT_FALSE(rule->second["on"].get<bool>()) << round.describe();
                    } else if (step + 1 > round.completed) { // its switch-off never started
                        EXPECT_TRUE(rule->second["on"].get<bool>()) << round.describe();
                    }
                    break;
                }
                case StoreKillStep::switchOff:
                    EXPECT_EQ(rules.count(storeKillWrong(step - 1)), 1u) << round.describe();
                    break;
                case StoreKillStep::addTerm: {
                    const std::string term = "Nuovo" + std::to_string(step);
                    if (terms.count(term))
                        expectedTerms.insert(term);
                    else
                        EXPECT_FALSE(finished) << round.describe();
                    break;
                }
                }
            }
            std::set<std::string> ruleNames;
            for (const auto &[name, rule] : rules)
                ruleNames.insert(name);
            EXPECT_EQ(ruleNames, expectedRules) << round.describe();
            EXPECT_EQ(terms, expectedTerms) << round.describe();
        });
}

TEST(ServiceStoreKill, RuleMetadataFileIsWholeAfterAKill) {
    if (test_support::rerunKillTestInFreshProcess())
        return;
    test_support::TempFolder dir("store-kill", test_support::killRoundsParentFolder());
    const std::string path = (dir.path() / "corrections-meta.json").string();
    const auto meta = [](int version) {
        harkener::RuleMeta made;
        for (int k = 0; k < 400 + version * 50; ++k)
            made.origins["regola" + std::to_string(k)] = harkener::RuleOrigin::import;
        for (int k = 0; k <= version + 1; ++k)
            made.disabled.push_back({"spenta" + std::to_string(k), "accesa",
                                     system_clock::time_point(hours(490000 + k)), k, 2 * k});
        return made;
    };
    KillRoundsOptions options;
    options.rounds = 60;
    test_support::runKillRounds(
        options, [&](int) { ASSERT_TRUE(meta(-1).save(path)); },
        [&](int step) {
            if (!meta(step).save(path))
                throw std::runtime_error("save failed");
        },
        [&](const KillRound &round) {
            const auto read = harkener::RuleMeta::decode(HarkenerCoreTest::TextTestFolder::read(path));
            ASSERT_TRUE(read) << "unreadable metadata at " << round.describe();
            EXPECT_TRUE(*read == meta(round.completed - 1) || *read == meta(round.completed))
                << read->origins.size() << " origins at " << round.describe();
        });
}

// The order the dictation keeps: the recording is finished before its record is written, so a
// kill leaves either a folder without a record (skipped by the reader) or a record whose
// recording is whole.
TEST(ServiceStoreKill, HistoryRecordsAlwaysHaveTheirWholeRecording) {
    if (test_support::rerunKillTestInFreshProcess())
        return;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    test_support::TempFolder dir("store-kill", test_support::killRoundsParentFolder());
    const auto root = dir.path() / "history";
    const sys_seconds start = sys_days(year(2025) / 3 / 1) + hours(9);
    int stepClock = 0;
    const auto clock = [&] { return start + seconds(stepClock); };
    const std::vector<float> tone = testsupport::makeTone(440, 16000, 8000, 0.5f);
    KillRoundsOptions options;
    options.rounds = 50;
    options.maxCompletedBeforeKill = 2;
    options.writeLimit = 20;
    test_support::runKillRounds(
        options,
        [&](int) {
            std::filesystem::remove_all(root);
            stepClock = 0;
        },
        [&](int step) {
            stepClock = step;
            harkener::HistoryStore history(root, clock);
            const auto recording = history.newRecording();
            {
                HarkenerCore::SampleStore store(recording.audio);
                for (std::size_t at = 0; at < tone.size(); at += 1600)
                    store.append(std::span<const float>(tone.data() + at, 1600));
                store.closeFile();
            }
            harkener::Dictation item;
            item.id = recording.id;
            item.date = clock();
            item.seconds = 0.5;
            item.text = "dettato " + std::to_string(step);
            if (!history.saveUnflushed(item))
                throw std::runtime_error("record not written");
        },
        [&](const KillRound &round) {
            harkener::HistoryStore history(root, clock);
            history.reload();
            const auto &items = history.items();
            EXPECT_TRUE(static_cast<int>(items.size()) == round.completed ||
                        static_cast<int>(items.size()) == round.completed + 1)
                << items.size() << " records at " << round.describe();
            for (const auto &item : items) {
                SCOPED_TRACE(item.id);
                platform::audio::AudioFileReader reader(root / item.id / "audio.m4a");
                auto buffer = platform::audio::PCMBuffer::make(reader.processingFormat(), 65536);
                std::size_t frames = 0;
                while (const uint32_t got = reader.read(*buffer, buffer->frameCapacity()))
                    frames += got;
                EXPECT_NEAR(static_cast<double>(frames), 8000.0, 1024.0) << round.describe();
            }
        });
}

} // namespace
