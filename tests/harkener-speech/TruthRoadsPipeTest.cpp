// Recordings whose words and times are known, drawn at random and sent through the service's roads
// as a front end brings them: a finished file (transcribeFile, transcribeMeeting) and a live meeting
// over a file another program is still writing in pieces of random sizes. The live meeting must give
// back what the finished file gives, word for word and time for time, and the length of the
// recording; where the token-coded model hears the recording as it was made, that is its words at
// their times. (That model hears syllables only on its 80 ms frame grid, and the engine starts a
// piece where the detector finds speech, anywhere: the file roads themselves then mishear.)
//
// The suite runs a fixed handful of seeds; HARKENER_TRUTH_SEEDS runs others ("7", "3,17" or
// "100-140"). A failing seed is printed with the line that replays it.
#include "ServiceProcess.h"

#include "tests/support/AudioFixture.h"
#include "tests/support/EngineFolder.h"
#include "tests/support/TokenCodedModels.h"
#include "tests/support/TruthSeeds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using nlohmann::json;

namespace {

constexpr double truthRate = 16000;
// The token-coded model hears in 80 ms frames; a piece may start between two of them.
constexpr double truthTimeTolerance = 0.125;

struct TruthWord {
    std::string text;
    double start = 0;
};

enum class TruthFormat { wav16, wavFloat, wav24, wav16List, flac, mp3 };

const char *truthFormatName(TruthFormat format) {
    switch (format) {
    case TruthFormat::wav16:
        return "WAV 16-bit";
    case TruthFormat::wavFloat:
        return "WAV float";
    case TruthFormat::wav24:
        return "WAV 24-bit";
    case TruthFormat::wav16List:
        return "WAV 16-bit with a LIST chunk";
    case TruthFormat::flac:
        return "FLAC";
    case TruthFormat::mp3:
        return "MP3";
    }
    return "?";
}

struct TruthRecording {
    std::vector<float> samples;
    std::vector<TruthWord> words;
    TruthFormat format = TruthFormat::wav16;
};

// Silence drawn as none, a little, or long, in whole frames.
int truthPause(std::mt19937 &random, int longest) {
    switch (random() % 3) {
    case 0:
        return 0;
    case 1:
        return 1 + static_cast<int>(random() % 5);
    default:
        return 10 + static_cast<int>(random() % static_cast<unsigned>(longest - 9));
    }
}

// Sentences of one to six words, each word a syllable that starts one ("he", "wor") and up to two
// that go on with it ("llo", "ld"); pauses between sentences, at the start and at the end. The
// format follows the seed, so a handful of seeds covers every one.
TruthRecording drawTruthRecording(uint32_t seed) {
    std::mt19937 random(seed);
    TruthRecording recording;
    recording.format = static_cast<TruthFormat>(seed % 6);
    // Up to one engine piece: the token-coded model hears only syllables on its 80 ms frame grid,
    // and a piece cut at a pause found by the detector starts anywhere.
    const double seconds = 1 + static_cast<double>(random() % 11000) / 1000;
    tokencoded::appendSilence(recording.samples, truthPause(random, 60));
    const char *heads[] = {"he", "wor"};
    const char *tails[] = {"llo", "ld"};
    do {
        const int words = 1 + static_cast<int>(random() % 6);
        for (int w = 0; w < words; ++w) {
            const int head = static_cast<int>(random() % 2);
            TruthWord word{heads[head], static_cast<double>(recording.samples.size()) / truthRate};
            tokencoded::appendSyllable(recording.samples, head == 0 ? 1 : 3, 4, 0.5f);
            tokencoded::appendSilence(recording.samples, 2);
            for (int more = static_cast<int>(random() % 3); more > 0; --more) {
                const int tail = static_cast<int>(random() % 2);
                word.text += tails[tail];
                tokencoded::appendSyllable(recording.samples, tail == 0 ? 2 : 4, 4, 0.5f);
                tokencoded::appendSilence(recording.samples, 2);
            }
            recording.words.push_back(word);
        }
        tokencoded::appendSilence(recording.samples, 8 + static_cast<int>(random() % 33));
    } while (static_cast<double>(recording.samples.size()) / truthRate < seconds);
    // The last pause drawn again: none at all ends the file on the last syllable.
    while (recording.samples.size() > 1 && recording.samples.back() == 0.0f)
        recording.samples.pop_back();
    tokencoded::appendSilence(recording.samples, truthPause(random, 60));
    return recording;
}

void truthPut(std::vector<uint8_t> &bytes, uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void truthTag(std::vector<uint8_t> &bytes, const char *tag) {
    bytes.insert(bytes.end(), tag, tag + 4);
}

// The WAV bytes a recorder writes; with `growing` its sizes are left unknown, as while it writes.
std::vector<uint8_t> truthWavBytes(const TruthRecording &recording, bool growing) {
    const bool floating = recording.format == TruthFormat::wavFloat;
    const int width = floating ? 4 : recording.format == TruthFormat::wav24 ? 3 : 2;
    std::vector<uint8_t> samples;
    for (const float s : recording.samples) {
        if (floating) {
            uint32_t bits = 0;
            std::memcpy(&bits, &s, 4);
            truthPut(samples, bits, 4);
        } else {
            const double scale = std::ldexp(1.0, 8 * width - 1);
            const double whole = std::clamp(std::round(s * scale), -scale, scale - 1);
            truthPut(samples, static_cast<uint64_t>(static_cast<int64_t>(whole)), width);
        }
    }
    std::vector<uint8_t> chunks;
    truthTag(chunks, "WAVE");
    truthTag(chunks, "fmt ");
    truthPut(chunks, 16, 4);
    truthPut(chunks, floating ? 3 : 1, 2);
    truthPut(chunks, 1, 2);
    truthPut(chunks, 16000, 4);
    truthPut(chunks, 16000u * static_cast<unsigned>(width), 4);
    truthPut(chunks, static_cast<uint64_t>(width), 2);
    truthPut(chunks, static_cast<uint64_t>(8 * width), 2);
    if (recording.format == TruthFormat::wav16List) {
        truthTag(chunks, "LIST");
        truthPut(chunks, 26, 4);
        truthTag(chunks, "INFO");
        truthTag(chunks, "ISFT");
        truthPut(chunks, 14, 4);
        const char software[] = "Lavf60.16.100";
        chunks.insert(chunks.end(), software, software + sizeof software);
    }
    truthTag(chunks, "data");
    truthPut(chunks, growing ? 0xFFFFFFFFu : samples.size(), 4);
    std::vector<uint8_t> bytes;
    truthTag(bytes, "RIFF");
    truthPut(bytes, growing ? 0xFFFFFFFFu : chunks.size() + samples.size(), 4);
    bytes.insert(bytes.end(), chunks.begin(), chunks.end());
    bytes.insert(bytes.end(), samples.begin(), samples.end());
    return bytes;
}

bool truthIsWav(TruthFormat format) {
    return format != TruthFormat::flac && format != TruthFormat::mp3;
}

void truthWrite(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path truthFile(const std::filesystem::path &folder, const TruthRecording &recording) {
    if (truthIsWav(recording.format)) {
        const auto path = folder / "recording.wav";
        truthWrite(path, truthWavBytes(recording, false));
        return path;
    }
    const auto encoding = recording.format == TruthFormat::flac ? testsupport::AudioEncoding::flac
                                                                : testsupport::AudioEncoding::mp3;
    const auto path = folder / ("recording" + testsupport::extensionFor(encoding));
    testsupport::encodeAudioFile(path, {recording.samples}, 16000, encoding);
    return path;
}

std::string truthWordsText(const std::vector<TruthWord> &words) {
    std::string text;
    for (const auto &word : words) {
        char time[32];
        std::snprintf(time, sizeof time, "@%.2f", word.start);
        text += (text.empty() ? "" : " ") + word.text + time;
    }
    return text;
}

// The words of every piece, in order.
std::vector<TruthWord> truthPieceWords(const json &pieces) {
    std::vector<TruthWord> words;
    for (const auto &piece : pieces)
        for (const auto &word : piece["words"])
            words.push_back({word["w"].get<std::string>(), word["start"].get<double>()});
    return words;
}

// Empty when `heard` is the truth: the same words in order, each within the tolerance of its time.
std::string truthDifference(const std::vector<TruthWord> &truth, const std::vector<TruthWord> &heard,
                            bool timed, double tolerance = truthTimeTolerance) {
    bool same = truth.size() == heard.size();
    for (std::size_t i = 0; same && i < truth.size(); ++i)
        same = truth[i].text == heard[i].text &&
               (!timed || std::abs(truth[i].start - heard[i].start) <= tolerance);
    if (same)
        return {};
    return "\n  truth: " + truthWordsText(truth) + "\n  heard: " + truthWordsText(heard);
}

class TruthRoadsPipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        models = testsupport::writeEngineFolder(folder / "models");
        detector = testsupport::writeEngineDetector(folder.path());
    }

    std::unique_ptr<ServiceProcess> loadedService() {
        auto service = std::make_unique<ServiceProcess>(
            std::map<std::string, std::string>{{"XDG_DATA_HOME", (folder / "data").string()}});
        EXPECT_EQ(service->readEvent().value()["event"], "hello");
        service->writeLine(
            json(
                {{"cmd", "load"}, {"id", "L"}, {"modelDir", models.string()}, {"vadFile", detector.string()}})
                .dump());
        EXPECT_EQ(service->readEvent().value()["event"], "loaded");
        return service;
    }

    // The answer to a job: the first event of its id that is not progress.
    static json result(ServiceProcess &service, const std::string &id, std::vector<json> *pieces = nullptr) {
        while (auto event = service.readEvent()) {
            if ((*event)["event"] == "meetingPiece" && pieces)
                pieces->push_back(*event);
            else if ((*event)["id"] == id && (*event)["event"] != "progress")
                return *event;
        }
        ADD_FAILURE() << "the service ended first";
        return {};
    }

    // The file written by a recorder in pieces of random sizes at about ten times real time, while
    // the meeting reads it.
    static void writeGrowing(const std::filesystem::path &path, const std::vector<uint8_t> &bytes,
                             uint32_t seed) {
        std::mt19937 random(seed ^ 0x9E3779B9u);
        std::ofstream out(path, std::ios::binary | std::ios::app);
        const double bytesPerSecond = 10 * truthRate * 2;
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t length = std::min<std::size_t>(
                random() % 3 == 0 ? 1 + random() % 7 : 1 + random() % 65536, bytes.size() - at);
            out.write(reinterpret_cast<const char *>(bytes.data() + at),
                      static_cast<std::streamsize>(length));
            out.flush();
            at += length;
            // Pacing the recorder, not waiting for the service: its reads fall where they fall.
            std::this_thread::sleep_for(std::chrono::microseconds(
                static_cast<int64_t>(1e6 * static_cast<double>(length) / bytesPerSecond)));
        }
    }

    testsupport::AudioFixtureFolder folder;
    std::filesystem::path models, detector;
};

TEST_F(TruthRoadsPipeTest, EveryRoadGivesBackTheWordsAtTheirTimes) {
    auto service = loadedService();
    int heardAsMadeCount = 0;
    for (const uint32_t seed : testsupport::truth::seedsToRun({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})) {
        const TruthRecording recording = drawTruthRecording(seed);
        // Ends its line, so what a check adds after it leaves the replay line whole.
        const std::string replay =
            "seed " + std::to_string(seed) + " (" + truthFormatName(recording.format) + ", " +
            std::to_string(recording.samples.size()) + " samples)\n  replay: " +
            testsupport::truth::replayLine(seed, "test_harkener_speech",
                                           "TruthRoadsPipeTest.EveryRoadGivesBackTheWordsAtTheirTimes") +
            "\n";
        const auto seedFolder = folder / ("seed-" + std::to_string(seed));
        std::filesystem::create_directories(seedFolder);
        const auto file = truthFile(seedFolder, recording);

        service->writeLine(json({{"cmd", "transcribeFile"}, {"id", "f"}, {"path", file.string()}}).dump());
        const json fileResult = result(*service, "f");
        ASSERT_EQ(fileResult["event"], "fileResult") << replay << ": " << fileResult.dump();
        EXPECT_FALSE(fileResult["raw"].get<std::string>().empty()) << "transcribeFile, " << replay;

        service->writeLine(json({{"cmd", "transcribeMeeting"}, {"id", "m"}, {"path", file.string()}}).dump());
        const json meeting = result(*service, "m");
        ASSERT_EQ(meeting["event"], "meetingResult") << replay << ": " << meeting.dump();
        const auto fileWords = truthPieceWords(meeting["pieces"]);
        const bool heardAsMade = truthDifference(recording.words, fileWords, true).empty();
        heardAsMadeCount += heardAsMade ? 1 : 0;

        const auto growing = seedFolder / "growing.wav";
        truthWrite(growing, {});
        service->writeLine(
            json({{"cmd", "meetingLive.start"}, {"id", "l"}, {"path", growing.string()}}).dump());
        ASSERT_EQ(service->readEvent().value()["event"], "meetingLiveStarted") << replay;
        if (!truthIsWav(recording.format)) {
            // Samples that cannot be read as the file grows: refused once the file shows what it is.
            std::ifstream in(file, std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
            writeGrowing(growing, bytes, seed);
            const json refused = result(*service, "l");
            EXPECT_EQ(refused["code"], "transcriptionFailed") << replay << ": " << refused.dump();
            EXPECT_NE(refused.value("message", "").find("no RIFF/WAVE"), std::string::npos) << refused.dump();
            service->writeLine(R"({"cmd":"meetingLive.stop","id":"s"})");
            EXPECT_EQ(result(*service, "s")["code"], "notRecording") << replay;
            continue;
        }
        writeGrowing(growing, truthWavBytes(recording, true), seed);
        service->writeLine(R"({"cmd":"meetingLive.stop","id":"s"})");
        std::vector<json> sent;
        const json live = result(*service, "s", &sent);
        ASSERT_EQ(live["event"], "meetingLiveResult") << replay << ": " << live.dump();
        EXPECT_NEAR(live["audioSeconds"].get<double>(),
                    static_cast<double>(recording.samples.size()) / truthRate, 1e-9)
            << replay;
        // Both read the same samples and transcribe them as one recording: the same words at the
        // same times, to the millisecond.
        EXPECT_EQ(truthDifference(fileWords, truthPieceWords(live["pieces"]), true, 0.0011), "")
            << "meetingLive against the finished file, " << replay;
        EXPECT_EQ(truthDifference(fileWords, truthPieceWords(sent), true, 0.0011), "")
            << "meetingPiece events against the finished file, " << replay;
        if (heardAsMade) {
            EXPECT_EQ(truthDifference(recording.words, truthPieceWords(live["pieces"]), true), "") << replay;
        }
    }
    std::cout << heardAsMadeCount << " recording(s) heard as made by the file roads\n";
    service->closeInput();
    EXPECT_EQ(service->wait(), 0);
}

} // namespace
