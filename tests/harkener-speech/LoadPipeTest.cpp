// "load" through the real binary on generated model folders.
#include "ServiceProcess.h"

#include "tests/support/AudioFixture.h"
#include "tests/support/EngineFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

using nlohmann::json;

namespace {

class LoadPipeTest : public ::testing::Test {
protected:
    std::map<std::string, std::string> env() const {
        return {{"XDG_DATA_HOME", (folder_ / "data").string()}};
    }

    std::string loadCommand(bool withDetector) {
        const std::filesystem::path models = testsupport::writeEngineFolder(folder_ / "models");
        const std::filesystem::path vad =
            withDetector ? testsupport::writeEngineDetector(folder_.path()) : folder_ / "none.mlmodelc";
        return json({{"cmd", "load"}, {"id", "L"}, {"modelDir", models.string()}, {"vadFile", vad.string()}})
            .dump();
    }

    testsupport::AudioFixtureFolder folder_;
};

} // namespace

TEST_F(LoadPipeTest, LoadReportsTheVoiceDetectorAndStatusShowsTheModelLoaded) {
    for (const bool withDetector : {true, false}) {
        ServiceProcess service(env());
        ASSERT_EQ(service.readEvent().value()["event"], "hello");
        service.writeLine(loadCommand(withDetector));
        const json loaded = service.readEvent().value();
        EXPECT_EQ(loaded["event"], "loaded") << loaded.dump();
        EXPECT_EQ(loaded["id"], "L");
        EXPECT_EQ(loaded["voiceDetector"], withDetector);
        EXPECT_EQ(loaded["modelDir"], (folder_ / "models").string());
        service.writeLine(R"({"cmd":"status","id":"s"})");
        const json status = service.readEvent().value();
        EXPECT_EQ(status["loaded"], true);
        EXPECT_EQ(status["loadError"], nullptr);
        EXPECT_EQ(status["voiceDetector"], withDetector);
        service.closeInput();
        EXPECT_FALSE(service.readEvent());
        EXPECT_EQ(service.wait(), 0);
    }
}

TEST_F(LoadPipeTest, DebugPieceLinesGoToStandardErrorAndStandardOutputStaysEvents) {
    auto environment = env();
    environment["HARKENER_DEBUG"] = "";
    const std::filesystem::path log = folder_ / "stderr.txt";
    ServiceProcess service(environment, log);
    service.writeLine(loadCommand(false));
    std::vector<std::string> events;
    while (const auto line = service.readLine()) {
        const json event = json::parse(*line, nullptr, false);
        ASSERT_TRUE(event.is_object()) << *line;
        events.push_back(event["event"]);
        if (events.back() == "loaded")
            service.closeInput();
    }
    EXPECT_EQ(service.wait(), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"hello", "loaded"}));
    std::stringstream written;
    written << std::ifstream(log).rdbuf();
    // The warm-up's second of zeros, heard as nothing.
    EXPECT_NE(written.str().find("  piece 1.00 s: \n"), std::string::npos) << written.str();
}

TEST_F(LoadPipeTest, LoadConfiguresTheTextStoresAndFinalizeAnswersThroughThem) {
    const std::filesystem::path root = folder_ / "stores";
    std::filesystem::create_directories(root / "terms");
    std::ofstream(root / "terms" / "glossario_legale_it_v1.tsv")
        << "termine\ttipo\tarea\tsotto_area\tcome_si_dice\nresponsabilità\tx\tcivile_persone_beni\n";
    std::ofstream(root / "user-terms.tsv")
        << "termine\ttipo\tarea\tsotto_area\tcome_si_dice\tlingua\taggiunto\nZorblatt\tutente\tvarie\n";
    std::ofstream(root / "corrections.json")
        << R"([{"wrong": "fatura", "right": "fattura", "learnedAt": "2025-01-01T00:00:00Z",)"
        << R"( "timesLearned": 1, "timesApplied": 0}])";
    json load = json::parse(loadCommand(false));
    load["termsDir"] = (root / "terms").string();
    load["termBlocksPath"] = (root / "term-blocks.json").string();
    load["correctionsPath"] = (root / "corrections.json").string();
    load["userTermsPath"] = (root / "user-terms.tsv").string();
    load["correctionsMetaPath"] = (root / "corrections-meta.json").string();

    ServiceProcess service(env());
    ASSERT_EQ(service.readEvent().value()["event"], "hello");
    service.writeLine(load.dump());
    const json loaded = service.readEvent().value();
    ASSERT_EQ(loaded["event"], "loaded") << loaded.dump();
    EXPECT_EQ(loaded["terms"], 1);
    EXPECT_EQ(loaded["corrections"], 1);
    for (const char *id : {"f1", "f2"}) {
        service.writeLine(json({{"cmd", "finalize"},
                                {"id", id},
                                {"raw", "zorblatt e la risponsabilità della fatura"},
                                {"finalize", {{"cleanup", false}}}})
                              .dump());
        const json finalized = service.readEvent().value();
        EXPECT_EQ(finalized, (json{{"event", "finalized"},
                                   {"id", id},
                                   {"text", "Zorblatt e la responsabilità della fattura"},
                                   {"termChanges",
                                    {{{"from", "risponsabilità"}, {"to", "responsabilità"}},
                                     {{"from", "zorblatt"}, {"to", "Zorblatt"}}}}}));
    }
    service.writeLine(R"({"cmd":"status","id":"s"})");
    const json status = service.readEvent().value();
    EXPECT_EQ(status["terms"], 1);
    EXPECT_EQ(status["corrections"], 1);
    service.closeInput();
    EXPECT_FALSE(service.readEvent());
    EXPECT_EQ(service.wait(), 0);
    // The second use was held back in memory and written on the way out.
    std::stringstream rules;
    rules << std::ifstream(root / "corrections.json").rdbuf();
    EXPECT_EQ(json::parse(rules.str())[0]["timesApplied"], 2) << rules.str();
}

// A folder whose decoder is a copy of the encoder holds every file the load looks for; it must fail the
// load naming the model and the feature, not answer "loaded" and fail every transcription after it.
TEST_F(LoadPipeTest, AMismatchedModelFolderFailsItsLoadNamingTheModelAndTheFeature) {
    const std::filesystem::path models = testsupport::writeEngineFolder(folder_ / "models");
    std::filesystem::remove_all(models / "Decoder.mlmodelc");
    std::filesystem::copy(models / "Encoder.mlmodelc", models / "Decoder.mlmodelc",
                          std::filesystem::copy_options::recursive);
    for (const bool withDetector : {true, false}) {
        ServiceProcess service(env());
        ASSERT_EQ(service.readEvent().value()["event"], "hello");
        const std::filesystem::path vad =
            withDetector ? testsupport::writeEngineDetector(folder_.path()) : folder_ / "none.mlmodelc";
        service.writeLine(
            json({{"cmd", "load"}, {"id", "L"}, {"modelDir", models.string()}, {"vadFile", vad.string()}})
                .dump());
        const json failed = service.readEvent().value();
        ASSERT_EQ(failed["event"], "error") << failed.dump();
        EXPECT_EQ(failed["code"], "modelMissing");
        const std::string message = failed["message"];
        EXPECT_NE(message.find("Decoder.mlmodelc does not fit the recogniser: it needs the input \"mel\""),
                  std::string::npos)
            << message;
        service.writeLine(R"({"cmd":"ping","id":"p"})");
        EXPECT_EQ(service.readEvent().value()["event"], "pong");
        service.writeLine(R"({"cmd":"status","id":"s"})");
        const json status = service.readEvent().value();
        EXPECT_EQ(status["loaded"], false);
        EXPECT_EQ(status["loadError"], message);
        service.closeInput();
        EXPECT_EQ(service.wait(), 0);
    }
}

// A named pipe where a model file belongs would block the load on opening it, for good: every file of
// the folder is refused unless it is a regular file, and the load fails.
TEST_F(LoadPipeTest, ANamedPipeInAModelFolderFailsTheLoadInsteadOfHangingIt) {
    const std::filesystem::path vad = testsupport::writeEngineDetector(folder_.path());
    ServiceProcess service(env());
    ASSERT_EQ(service.readEvent().value()["event"], "hello");
    int round = 0;
    for (const char *name : {"parakeet_vocab.json", "Encoder.mlmodelc/model.mil",
                             "Encoder.mlmodelc/metadata.json", "Encoder.mlmodelc/weights/weight.bin"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path models =
            testsupport::writeEngineFolder(folder_ / ("models" + std::to_string(++round)));
        const std::filesystem::path pipe = models / name;
        ASSERT_TRUE(std::filesystem::remove(pipe));
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        service.writeLine(
            json({{"cmd", "load"}, {"id", "L"}, {"modelDir", models.string()}, {"vadFile", vad.string()}})
                .dump());
        const json failed = service.readEvent().value();
        ASSERT_EQ(failed["event"], "error") << failed.dump();
        service.writeLine(R"({"cmd":"status","id":"s"})");
        EXPECT_EQ(service.readEvent().value()["loaded"], false);
    }
    // The next load is not "already loading": nothing is left waiting on a pipe.
    service.writeLine(loadCommand(false));
    EXPECT_EQ(service.readEvent().value()["event"], "loaded");
    service.closeInput();
    EXPECT_EQ(service.wait(), 0);
}

// A detector that is missing or does not open leaves cutting by length and energy: "loaded" says
// voiceDetector false, and the log says why.
TEST_F(LoadPipeTest, ADetectorThatDoesNotLoadIsDroppedWithALogLineSayingWhy) {
    const std::filesystem::path broken = folder_ / "broken.mlmodelc";
    std::filesystem::create_directories(broken);
    std::ofstream(broken / "model.mil") << "not a program";
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {broken, "the voice-activity model " + broken.string() + " could not be loaded: "},
        {folder_ / "none.mlmodelc", "no voice-activity model at " + (folder_ / "none.mlmodelc").string()},
    };
    const std::filesystem::path models = testsupport::writeEngineFolder(folder_ / "models");
    for (const auto &[vad, why] : cases) {
        const std::filesystem::path log = folder_ / "stderr.txt";
        ServiceProcess service(env(), log);
        ASSERT_EQ(service.readEvent().value()["event"], "hello");
        service.writeLine(
            json({{"cmd", "load"}, {"id", "L"}, {"modelDir", models.string()}, {"vadFile", vad.string()}})
                .dump());
        const json loaded = service.readEvent().value();
        ASSERT_EQ(loaded["event"], "loaded") << loaded.dump();
        EXPECT_EQ(loaded["voiceDetector"], false);
        service.closeInput();
        EXPECT_EQ(service.wait(), 0);
        std::stringstream written;
        written << std::ifstream(log).rdbuf();
        EXPECT_NE(written.str().find(
                      "[harkener-speech] no voice detector, pieces are cut by length and energy: " + why),
                  std::string::npos)
            << written.str();
    }
}
