// The files of the text stores as users keep them, through the real binary: linked into a synced
// folder, unreadable, not decodable, or something other than a file.
#include "ServiceProcess.h"

#include "HarkenerCore/AtomicFile.h"
#include "tests/support/AudioFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class StoreFilePipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder_ / "terms");
        std::ofstream(folder_ / "terms" / "glossario_legale_it_v1.tsv")
            << "termine\ttipo\tarea\tsotto_area\tcome_si_dice\nresponsabilità\tx\tcivile_persone_beni\n";
    }
    // A service with the hot-key dictation's stores in `root`.
    std::unique_ptr<ServiceProcess> enabledService(const fs::path &root) {
        auto service = std::make_unique<ServiceProcess>(
            std::map<std::string, std::string>{{"XDG_DATA_HOME", (folder_ / "data").string()}});
        EXPECT_EQ(service->readEvent().value()["event"], "hello");
        const json ready = ask(*service, {{"cmd", "dictation.enable"},
                                          {"id", "E"},
                                          {"dataRoot", root.string()},
                                          {"termsDir", (folder_ / "terms").string()},
                                          {"hotkey", false},
                                          {"sounds", false}});
        EXPECT_EQ(ready["event"], "dictationReady") << ready.dump();
        return service;
    }
    // The answer to `command` (its events other than its answer are skipped).
    static json ask(ServiceProcess &service, const json &command) {
        service.writeLine(command.dump());
        while (auto event = service.readEvent())
            if (event->value("id", "") == command["id"].get<std::string>())
                return *event;
        ADD_FAILURE() << "the service ended before answering " << command.dump();
        return {};
    }
    static json learnBlock(ServiceProcess &service) {
        // The user undid the dictionary's change: the dictionary blocks it and saves the block.
        return ask(service, {{"cmd", "corrections.learn"},
                             {"id", "l"},
                             {"pairs", {{{"before", "la responsabilità"}, {"after", "la risponsabilità"}}}}});
    }
    static std::string contentsOf(const fs::path &path) {
        std::stringstream bytes;
        bytes << std::ifstream(path, std::ios::binary).rdbuf();
        return bytes.str();
    }
    // The files that the stores kept aside under `name`.
    static std::vector<fs::path> keptAside(const fs::path &root, const std::string &name) {
        std::vector<fs::path> kept;
        for (const auto &entry : fs::directory_iterator(root))
            if (entry.path().filename().string().starts_with(name + ".unreadable-"))
                kept.push_back(entry.path());
        return kept;
    }

    testsupport::AudioFixtureFolder folder_;
};

} // namespace

// Linked store files stay links and the files they lead to get every save, the counters held back
// in memory included, whether the service ends with "quit" or with the end of its input.
TEST_F(StoreFilePipeTest, LinkedStoreFilesStayLinksAndGetEverySaveUpToTheLastCounters) {
    for (const bool quit : {true, false}) {
        SCOPED_TRACE(quit ? "quit" : "end of input");
        const fs::path root = folder_ / (quit ? "root-quit" : "root-end");
        const fs::path synced = folder_ / (quit ? "synced-quit" : "synced-end");
        fs::create_directories(root);
        fs::create_directories(synced);
        std::ofstream(synced / "corrections.json")
            << R"([{"wrong": "fatura", "right": "fattura", "learnedAt": "2025-01-01T00:00:00Z",)"
            << R"( "timesLearned": 1, "timesApplied": 0}])";
        std::ofstream(synced / "user-terms.tsv")
            << "termine\ttipo\tarea\tsotto_area\tcome_si_dice\tlingua\taggiunto\nZorblatt\tutente\tvarie\n";
        for (const char *name : {"corrections.json", "user-terms.tsv"})
            fs::create_symlink(synced / name, root / name);

        auto service = enabledService(root);
        for (const char *id : {"f1", "f2"}) {
            const json finalized = ask(
                *service,
                {{"cmd", "finalize"}, {"id", id}, {"raw", "la fatura"}, {"finalize", {{"cleanup", false}}}});
            EXPECT_EQ(finalized["text"], "la fattura") << finalized.dump();
        }
        EXPECT_EQ(ask(*service, {{"cmd", "terms.add"}, {"id", "t"}, {"term", "Quarbix"}})["event"], "terms");
        if (quit)
            service->writeLine(R"({"cmd":"quit"})");
        else
            service->closeInput();
        EXPECT_FALSE(service->readEvent());
        EXPECT_EQ(service->wait(), 0);

        for (const char *name : {"corrections.json", "user-terms.tsv"})
            EXPECT_TRUE(fs::is_symlink(root / name)) << name;
        const json rules = json::parse(contentsOf(synced / "corrections.json"));
        EXPECT_EQ(rules[0]["timesApplied"], 2) << rules.dump();
        const std::string terms = contentsOf(synced / "user-terms.tsv");
        EXPECT_NE(terms.find("Quarbix\tutente"), std::string::npos) << terms;
        EXPECT_NE(terms.find("Zorblatt\tutente"), std::string::npos) << terms;
    }
}

// A user's list that cannot be read is never written over: a file is kept aside whole before the
// new list is saved, and what is not a file is left alone and nothing saved.
TEST_F(StoreFilePipeTest, AListThatCannotBeReadIsKeptAsideOrLeftAloneNeverOverwritten) {
    enum class Bad { tooLarge, undecodable, folder };
    struct Row {
        const char *file;
        Bad bad;
    };
    const Row rows[] = {
        {"user-terms.tsv", Bad::tooLarge},   {"user-terms.tsv", Bad::folder},
        {"term-blocks.json", Bad::tooLarge}, {"term-blocks.json", Bad::undecodable},
        {"term-blocks.json", Bad::folder},
    };
    int round = 0;
    for (const Row &row : rows) {
        const fs::path root = folder_ / ("root" + std::to_string(++round));
        SCOPED_TRACE(std::string(row.file) + " " + std::to_string(static_cast<int>(row.bad)));
        fs::create_directories(root);
        const fs::path file = root / row.file;
        const std::string undecodable = R"(["risponsabilita", "a hand edit that lost its end)";
        switch (row.bad) {
        case Bad::tooLarge:
            std::ofstream(file) << "termine\ttipo\tarea\nZorblatt\tutente\tvarie\n";
            fs::resize_file(file, HarkenerCore::AtomicFile::largestRead + 1); // sparse: takes no disk
            break;
        case Bad::undecodable:
            std::ofstream(file) << undecodable;
            break;
        case Bad::folder:
            fs::create_directories(file / "inside");
            break;
        }

        auto service = enabledService(root);
        const bool userTerms = std::string(row.file) == "user-terms.tsv";
        const json answer = userTerms
                                ? ask(*service, {{"cmd", "terms.add"}, {"id", "t"}, {"term", "Quarbix"}})
                                : learnBlock(*service);
        service->closeInput();
        EXPECT_EQ(service->wait(), 0);

        const std::vector<fs::path> kept = keptAside(root, row.file);
        if (row.bad == Bad::folder) {
            EXPECT_TRUE(fs::is_directory(file / "inside")) << "left as it was";
            EXPECT_TRUE(kept.empty());
            if (userTerms) {
                EXPECT_EQ(answer["event"], "error") << "refused: " << answer.dump();
            }
            continue;
        }
        ASSERT_EQ(kept.size(), 1u) << "kept aside whole";
        if (row.bad == Bad::tooLarge)
            EXPECT_EQ(fs::file_size(kept[0]), HarkenerCore::AtomicFile::largestRead + 1);
        else
            EXPECT_EQ(contentsOf(kept[0]), undecodable);
        // The change is saved in a new file.
        if (userTerms) {
            EXPECT_EQ(answer["user"].size(), 1u) << answer.dump();
            EXPECT_NE(contentsOf(file).find("Quarbix\tutente"), std::string::npos);
        }
    }
}
