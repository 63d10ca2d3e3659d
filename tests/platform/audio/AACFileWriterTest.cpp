#include "platform/audio/AACFileWriter.h"
#include "platform/audio/AudioError.h"
#include "platform/audio/AudioFileReader.h"

#include "tests/support/AudioFixture.h"
#include "tests/support/Tone.h"

#include <gtest/gtest.h>

namespace platform::audio {
namespace {

TEST(AACFileWriter, BlocksOfAnyLengthReadBackAsOneMonoRecording) {
    testsupport::AudioFixtureFolder folder;
    const auto tone = testsupport::makeTone(300, 16000, 20000, 0.4f);
    for (const char *name : {"a.m4a", "a.aac"}) {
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

TEST(AACFileWriter, RefusesANameWithoutAContainerAndAFolderThatIsMissing) {
    testsupport::AudioFixtureFolder folder;
    EXPECT_THROW(AACFileWriter(folder.path() / "audio.unknownext", 16000, 32000), AudioError);
    EXPECT_THROW(AACFileWriter(folder.path() / "missing" / "audio.m4a", 16000, 32000), AudioError);
}

} // namespace
} // namespace platform::audio
