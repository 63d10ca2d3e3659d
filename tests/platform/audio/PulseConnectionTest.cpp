#include "platform/audio/PulseConnection.h"

#include "tests/support/AudioFixture.h"
#include "tests/support/PrivatePulse.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <pulse/pulseaudio.h>

namespace platform::audio {
namespace {

TEST(PulseConnection, ConnectFailsNamingTheCallAndTheServersCode) {
    testsupport::AudioFixtureFolder folder;
    test_support::ScopedEnv server("PULSE_SERVER", ("unix:" + (folder.path() / "nobody").string()).c_str());
    PulseConnection connection;
    try {
        connection.connect("connection-test", std::chrono::seconds(5), nullptr);
        FAIL() << "connected without a server";
    } catch (const PulseConnection::Failure &failure) {
        EXPECT_EQ(failure.step, "pa_context_connect");
        EXPECT_EQ(failure.status, PA_ERR_CONNECTIONREFUSED);
        EXPECT_STREQ(failure.what(), pa_strerror(PA_ERR_CONNECTIONREFUSED));
    }
    connection.close();
    EXPECT_FALSE(connection.isOpen());
}

TEST(PulseConnection, FindsTheDefaultsAndReadiesARecordStreamOnThem) {
    testsupport::PrivatePulse pulse(16000, 1);
    if (!pulse.started())
        GTEST_SKIP() << "no private PulseAudio daemon: " << pulse.failure();
    PulseConnection connection;
    connection.connect("connection-test", std::chrono::seconds(5), nullptr);
    // Nothing may fail the test while the lock is held: closing takes it again.
    PulseConnection::Defaults defaults;
    std::string failure;
    pa_stream_state_t state = PA_STREAM_UNCONNECTED;
    connection.lock();
    pa_stream *stream = nullptr;
    try {
        defaults = connection.serverDefaults();
        stream = connection.newRecordStream("connection-test", 16000, 1);
        if (stream)
            pa_stream_set_state_callback(
                stream, [](pa_stream *, void *self) { static_cast<PulseConnection *>(self)->signal(); },
                &connection);
        if (stream && connection.connectRecordStream(stream, defaults.source, 640, true)) {
            connection.waitReady(stream, "pa_stream_connect_record");
            state = pa_stream_get_state(stream);
        }
    } catch (const PulseConnection::Failure &error) {
        failure = error.step + ": " + error.what();
    }
    PulseConnection::release(stream);
    connection.unlock();
    connection.close();
    EXPECT_EQ(failure, "");
    EXPECT_FALSE(defaults.sink.empty());
    EXPECT_FALSE(defaults.source.empty());
    EXPECT_EQ(state, PA_STREAM_READY);
    EXPECT_EQ(stream, nullptr);
}

} // namespace
} // namespace platform::audio
