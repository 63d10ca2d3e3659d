#include "platform/audio/AACFileWriter.h"
#include "platform/audio/AudioError.h"
#include "platform/audio/AudioFileReader.h"

#include "tests/support/AudioFixture.h"
#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace platform::audio {
namespace {

// Whatever the name says, the file is an MP4 audio file: its first box is "ftyp".
bool isMP4(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    char head[8] = {};
    in.read(head, sizeof head);
    return in && std::string(head + 4, 4) == "ftyp";
}

TEST(AACFileWriter, BlocksOfAnyLengthReadBackAsOneMonoRecordingInAnMP4FileWhateverTheName) {
    testsupport::AudioFixtureFolder folder;
    const auto tone = testsupport::makeTone(300, 16000, 20000, 0.4f);
    for (const char *name : {"a.m4a", "a.aac", "recording.wav", "no-extension", "a.mp3", "a.flac", "a.ogg",
                             "a.audio", "a.MP4"}) {
        const auto path = folder.path() / name;
        {
            AACFileWriter writer(path, 16000, 32000);
            size_t at = 0;
            for (size_t length : {1u, 999u, 1024u, 3000u, 0u, 14976u}) {
                writer.write(tone.data() + at, length);
                at += length;
            }
            ASSERT_EQ(at, tone.size());
            writer.close();
            writer.close();
            EXPECT_THROW(writer.write(tone.data(), 1), AudioError) << "writing after close";
        }
        EXPECT_TRUE(isMP4(path)) << name;
        AudioFileReader reader(path);
        EXPECT_EQ(reader.processingFormat().sampleRate, 16000) << name;
        EXPECT_EQ(reader.processingFormat().channelCount, 1u) << name;
        auto buffer = PCMBuffer::make(reader.processingFormat(), 65536);
        std::vector<float> decoded;
        while (const uint32_t got = reader.read(*buffer, buffer->frameCapacity()))
            decoded.insert(decoded.end(), buffer->floatChannelData(0), buffer->floatChannelData(0) + got);
        EXPECT_NEAR(static_cast<double>(decoded.size()), 20000.0, 2048.0) << name;
    }
}

TEST(AACFileWriter, RefusesAFolderThatIsMissing) {
    testsupport::AudioFixtureFolder folder;
    EXPECT_THROW(AACFileWriter(folder.path() / "missing" / "audio.m4a", 16000, 32000), AudioError);
}

// A recording whose file is taken from its path while it is written would be written on into a
// file nobody can open: the writer says so within a second of audio, or at close at the latest,
// naming the file, and takes no more. A file moved to its path and back is still its file.
TEST(AACFileWriter, AFileTakenFromItsPathWhileWrittenIsAFailureNamingIt) {
    testsupport::AudioFixtureFolder folder;
    const auto tone = testsupport::makeTone(300, 16000, 48000, 0.4f);
    struct Case {
        const char *name;
        std::function<void(const std::filesystem::path &)> take;
    };
    const std::vector<Case> cases{
        {"removed", [](const std::filesystem::path &p) { std::filesystem::remove(p); }},
        {"replaced by another file",
         [](const std::filesystem::path &p) {
             const auto other = p.string() + ".new";
             std::ofstream(other) << "x";
             std::filesystem::rename(other, p);
         }},
        {"moved away", [](const std::filesystem::path &p) { std::filesystem::rename(p, p.string() + ".moved"); }},
    };
    for (const Case &c : cases) {
        for (const bool atClose : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (atClose ? ", found at close" : ", found while writing"));
            const auto path = folder.path() / (std::string(c.name) + (atClose ? "-close" : "-write") + ".m4a");
            AACFileWriter writer(path, 16000, 32000);
            writer.write(tone.data(), 1600);
            c.take(path);
            std::string message;
            try {
                if (!atClose)
                    for (size_t at = 1600; at + 1600 <= tone.size(); at += 1600)
                        writer.write(tone.data() + at, 1600);
                writer.close();
            } catch (const AudioError &e) {
                message = e.what();
            }
            ASSERT_FALSE(message.empty()) << "nothing told";
            EXPECT_NE(message.find(path.string()), std::string::npos) << message;
            EXPECT_NE(message.find("removed or replaced"), std::string::npos) << message;
            EXPECT_THROW(writer.write(tone.data(), 1600), AudioError) << "written on after the failure";
        }
    }
    // Renamed away and back before the writer looks: the same file, finished as usual.
    const auto path = folder.path() / "back.m4a";
    {
        AACFileWriter writer(path, 16000, 32000);
        writer.write(tone.data(), 1600);
        std::filesystem::rename(path, folder.path() / "aside.m4a");
        std::filesystem::rename(folder.path() / "aside.m4a", path);
        writer.write(tone.data() + 1600, tone.size() - 1600);
        EXPECT_NO_THROW(writer.close());
    }
    EXPECT_TRUE(isMP4(path));
}

} // namespace
} // namespace platform::audio
