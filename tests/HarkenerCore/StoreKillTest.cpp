// Every file the core writes, written by a child process that is killed at seeded moments: after
// each kill the file holds the old or the new whole content, and the next start reads it.
#include "HarkenerCore/AtomicFile.h"
#include "HarkenerCore/CorrectionStore.h"
#include "HarkenerCore/TermDictionary.h"
#include "HarkenerCore/WAVFile.h"

#include "DuzezorEduzu/Shared/Audio/AudioWAV.h"

#include "TextTestFolder.h"
#include "tests/support/KillRounds.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using HarkenerCore::CorrectionStore;
using HarkenerCore::TermDictionary;
using HarkenerCoreTest::TextTestFolder;
using test_support::KillRound;
using test_support::KillRoundsOptions;

namespace {

// Version v of a file; sizes from a few bytes to about a megabyte, so kills land inside long
// writes too. Version -1 is what stands before the child starts.
std::string coreKillContent(int version) {
    const std::size_t size = 1 + (static_cast<std::size_t>(version + 2) * 104729) % 300000;
    std::string text = "version " + std::to_string(version) + "\n";
    while (text.size() < size)
        text += static_cast<char>('a' + (text.size() + static_cast<std::size_t>(version)) % 26);
    return text;
}

std::filesystem::path killWrite(const std::filesystem::path &file, const std::string &text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

// The file must be whole: the content of the last reported write, or of the one in flight.
void expectOneOf(const std::string &actual, const std::string &before, const std::string &after,
                 const KillRound &round) {
    EXPECT_TRUE(actual == before || actual == after)
        << "torn file (" << actual.size() << " bytes, expected " << before.size() << " or " << after.size()
        << ") at " << round.describe();
}

// Files other than kept temporary ones (which start with a dot).
std::set<std::string> coreVisibleNames(const std::filesystem::path &folder) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.front() != '.')
            names.insert(name);
    }
    return names;
}

TEST(CoreStoreKill, AtomicFileWritesAreWholeAfterAKill) {
    if (test_support::rerunKillTestInFreshProcess())
        return;
    for (const bool flushed : {true, false}) {
        SCOPED_TRACE(flushed ? "write" : "writeUnflushed");
        test_support::TempFolder dir("store-kill", test_support::killRoundsParentFolder());
        const auto file = dir.path() / "data" / "file.bin";
        KillRoundsOptions options;
        options.rounds = 60;
        test_support::runKillRounds(
            options,
            [&](int) {
                std::filesystem::remove_all(dir.path() / "data");
                ASSERT_TRUE(HarkenerCore::AtomicFile::write(file, coreKillContent(-1)));
            },
            [&](int step) {
                const std::string text = coreKillContent(step);
                if (!(flushed ? HarkenerCore::AtomicFile::write(file, text)
                              : HarkenerCore::AtomicFile::writeUnflushed(file, text)))
                    throw std::runtime_error("write failed");
            },
            [&](const KillRound &round) {
                const auto text = HarkenerCore::AtomicFile::read(file);
                ASSERT_TRUE(text) << round.describe();
                expectOneOf(*text, coreKillContent(round.completed - 1), coreKillContent(round.completed),
                            round);
                EXPECT_EQ(coreVisibleNames(file.parent_path()), std::set<std::string>{"file.bin"});
            });
    }
}

TEST(CoreStoreKill, CorrectionsFileKeepsEveryFinishedAdd) {
    if (test_support::rerunKillTestInFreshProcess())
        return;
    test_support::TempFolder dir("store-kill", test_support::killRoundsParentFolder());
    const auto file = dir.path() / "store" / "corrections.json";
    const auto clock = [] { return std::chrono::system_clock::time_point(std::chrono::hours(490000)); };
    // Enough rules that a save takes a while.
    std::vector<std::string> reports;
    const auto open = [&] {
        return CorrectionStore(file, clock, [&](const std::string &line) { reports.push_back(line); });
    };
    const auto wrongWord = [](int k) { return "sbagliato" + std::to_string(k); };
    KillRoundsOptions options;
    options.rounds = 80;
    options.maxCompletedBeforeKill = 4;
    test_support::runKillRounds(
        options,
        [&](int) {
            std::filesystem::remove_all(file.parent_path());
            std::vector<HarkenerCore::CorrectionRule> rules;
            for (int k = 0; k < 500; ++k)
                rules.push_back({"base" + std::to_string(k), "giusto", clock(), 1, k});
            ASSERT_TRUE(HarkenerCore::AtomicFile::write(file, CorrectionStore::encode(rules)));
        },
        [&](int step) {
            CorrectionStore store(file, clock);
            store.add(wrongWord(step), "giusto");
        },
        [&](const KillRound &round) {
            reports.clear();
            const CorrectionStore store = open();
            EXPECT_EQ(reports, std::vector<std::string>{}) << round.describe();
            std::set<std::string> added;
            for (const auto &rule : store.all())
                if (rule.wrong.rfind("sbagliato", 0) == 0)
                    added.insert(rule.wrong);
            std::set<std::string> before, after;
            for (int k = 0; k < round.completed; ++k)
                before.insert(wrongWord(k));
            after = before;
            after.insert(wrongWord(round.completed));
            EXPECT_TRUE(added == before || added == after) << added.size() << " rules at " << round.describe();
            EXPECT_EQ(store.all().size(), 500 + added.size()) << round.describe();
            EXPECT_EQ(coreVisibleNames(file.parent_path()), std::set<std::string>{"corrections.json"});
        });
}

TEST(CoreStoreKill, TermBlocksFileKeepsEveryFinishedBlock) {
    if (test_support::rerunKillTestInFreshProcess())
        return;
    test_support::TempFolder dir("store-kill", test_support::killRoundsParentFolder());
    // Terms and misspellings; kept are those the dictionary corrects back to the term.
    const std::vector<std::pair<std::string, std::string>> candidates{
        {"responsabilità", "risponsabilità"}, {"giurisprudenza", "giuris pruddenza"},
        {"obbligazione", "obbligazzione"},    {"prescrizione", "priscrizione"},
        {"impugnazione", "impugnazzione"},    {"amministrazione", "amministrazzione"},
        {"risarcimento", "risarcimmento"},    {"contraddittorio", "contradittorio"},
        {"testamento", "testamendo"},         {"usucapione", "usucappione"}};
    std::string list = "termine\tfonte\tgruppo\tnote\tpronuncia\n";
    for (const auto &[term, wrong] : candidates)
        list += term + "\tx\tvarie\n";
    const auto terms = killWrite(dir.path() / "terms.tsv", list);
    const auto dictionaryAt = [&](std::optional<std::filesystem::path> blocks) {
        auto made = std::make_unique<TermDictionary>(std::move(blocks));
        made->isKnownWord = [](const std::string &) { return false; };
        made->load({terms});
        return made;
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<std::string> plainWrongs;
    for (const auto &pair : candidates) {
        auto scratch = dictionaryAt(std::nullopt);
        if (!scratch->blockIfUndo(pair.first, pair.second))
            continue;
        const auto blocked = scratch->blocked();
        ASSERT_EQ(blocked.size(), 1u) << pair.second;
        pairs.push_back(pair);
        plainWrongs.push_back(*blocked.begin());
    }
    ASSERT_GE(pairs.size(), 4u);
    const auto file = dir.path() / "blocks" / "term-blocks.json";
    const auto plainWrong = [&](int k) { return plainWrongs[static_cast<std::size_t>(k)]; };
    const auto dictionary = [&] { return dictionaryAt(file); };
    KillRoundsOptions options;
    options.rounds = 80;
    options.writeLimit = static_cast<int>(pairs.size());
    test_support::runKillRounds(
        options,
        [&](int) {
            std::filesystem::remove_all(file.parent_path());
            killWrite(file, R"(["iniziale"])");
        },
        [&](int step) {
            const auto &[term, wrong] = pairs[static_cast<std::size_t>(step)];
            if (!dictionary()->blockIfUndo(term, wrong))
                throw std::runtime_error("nothing blocked for " + wrong);
        },
        [&](const KillRound &round) {
            std::set<std::string> before{"iniziale"};
            for (int k = 0; k < round.completed; ++k)
                before.insert(plainWrong(k));
            std::set<std::string> after = before;
            if (round.completed < static_cast<int>(pairs.size()))
                after.insert(plainWrong(round.completed));
            const std::set<std::string> read = dictionary()->blocked();
            EXPECT_TRUE(read == before || read == after) << read.size() << " blocks at " << round.describe();
        });
}

TEST(CoreStoreKill, WavFileIsWholeAfterAKill) {
    if (test_support::rerunKillTestInFreshProcess())
        return;
    test_support::TempFolder dir("store-kill", test_support::killRoundsParentFolder());
    const auto file = dir.path() / "sample.wav";
    const auto samples = [](int version) {
        std::vector<float> out(static_cast<std::size_t>(8000 + (version + 1) * 37000 % 160000));
        for (std::size_t k = 0; k < out.size(); ++k)
            out[k] = static_cast<float>(((k + static_cast<std::size_t>(version) * 7) % 200)) / 200.0f - 0.5f;
        return out;
    };
    const auto bytes = [&](int version) {
        const auto data = DuzezorEduzu::AudioWAV::data(samples(version), 16000, false);
        return std::string(data.begin(), data.end());
    };
    KillRoundsOptions options;
    options.rounds = 60;
    test_support::runKillRounds(
        options, [&](int) { HarkenerCore::WAVFile::write(samples(-1), 16000, file); },
        [&](int step) { HarkenerCore::WAVFile::write(samples(step), 16000, file); },
        [&](const KillRound &round) {
            expectOneOf(TextTestFolder::read(file), bytes(round.completed - 1), bytes(round.completed), round);
        });
}

} // namespace
