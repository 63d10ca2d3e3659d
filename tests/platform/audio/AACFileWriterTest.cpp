#include "platform/audio/AACFileWriter.h"
#include "platform/audio/AudioError.h"
#include "platform/audio/AudioFileReader.h"

#include "tests/support/AudioFixture.h"
#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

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

} // namespace
} // namespace platform::audio
