// The service binary on a private desktop and sound server: after a hot-key dictation pastes, the
// service owns the user's restored clipboard; ending the service hands it to the clipboard manager.
#include "ServiceProcess.h"

#include "platform/desktop/X11Clipboard.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/ClipboardManagerStandIn.h"
#include "tests/support/EngineFolder.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/PrivatePulse.h"
#include "tests/support/TokenCodedModels.h"

#include <chrono>
#include <gtest/gtest.h>

using nlohmann::json;
using platform::desktop::Clipboard;

namespace {

std::optional<json> clipboardHandOffEvent(ServiceProcess &service,
                                          const std::function<bool(const json &)> &wanted) {
    while (auto event = service.readEvent())
        if (wanted(*event))
            return event;
    return std::nullopt;
}

} // namespace

TEST(ClipboardHandOffPipeTest, QuitAndEndOfInputHandTheRestoredClipboardToTheManager) {
    test_support::PrivateDisplay display(true);
    if (!display.started())
        GTEST_SKIP() << "no private desktop: " << display.failure();
    testsupport::PrivatePulse pulse(16000, 1);
    if (!pulse.started())
        GTEST_SKIP() << "no private PulseAudio daemon: " << pulse.failure();
    testsupport::AudioFixtureFolder folder;
    const auto models = testsupport::writeEngineFolder(folder / "models");
    const auto detector = testsupport::writeEngineDetector(folder.path());
    platform::desktop::X11Clipboard user, reader;
    const std::vector<Clipboard::Item> mine = {{{"UTF8_STRING", "mine"}}};

    for (const bool quit : {true, false}) {
        SCOPED_TRACE(quit ? "quit" : "end of input");
        user.write(mine);
        ServiceProcess service({{"XDG_DATA_HOME", (folder / "data").string()}, {"TZ", "UTC"}});
        const auto answer = [&](const json &command) {
            service.writeLine(command.dump());
            const std::string id = command["id"].get<std::string>();
            return clipboardHandOffEvent(service, [&](const json &e) { return e.value("id", "") == id; });
        };
        ASSERT_EQ(
            answer(
                {{"cmd", "load"}, {"id", "L"}, {"modelDir", models.string()}, {"vadFile", detector.string()}})
                .value()["event"],
            "loaded");
        ASSERT_EQ(answer({{"cmd", "dictation.enable"},
                          {"id", "E"},
                          {"dataRoot", (folder / "root").string()},
                          {"hotkey", false},
                          {"sounds", false}})
                      .value()["event"],
                  "dictationReady");
        ASSERT_EQ(answer({{"cmd", "dictation.toggle"}, {"id", "start"}}).value()["event"], "ok");
        std::vector<float> speech = tokencoded::speak({1, 2, 3, 4, 1, 2, 3, 4, 5}, 0.5f, 8, 8);
        speech.resize(speech.size() + 16000, 0.0f); // pushes the rest through the source
        ASSERT_EQ(pulse.writeFrames(speech), speech.size());
        ASSERT_TRUE(clipboardHandOffEvent(service, [](const json &e) { return e["event"] == "levels"; }));
        // The pipe source hands the speech over faster than it plays, so this stop can come inside
        // the toggle guard (0.5 s after the start), which rightly ignores it: each ignored toggle is
        // followed by another second of silence, and the toggle is sent again once it was heard.
        bool stopped = false;
        // The guard is wall-clock time, so the retries are bounded by time, not by their number.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stopped && std::chrono::steady_clock::now() < giveUp) {
            service.writeLine(json{{"cmd", "dictation.toggle"}, {"id", "stop"}}.dump());
            ASSERT_TRUE(clipboardHandOffEvent(service, [&](const json &e) {
                stopped = stopped || (e["event"] == "dictationState" && !e["recording"].get<bool>());
                return e.value("id", "") == "stop";
            }));
            if (!stopped) {
                // The state change of an accepted toggle may come after its answer.
                ASSERT_EQ(pulse.writeFrames(std::vector<float>(16000, 0.0f)), 16000u);
                ASSERT_TRUE(clipboardHandOffEvent(service, [&](const json &e) {
                    stopped = stopped || (e["event"] == "dictationState" && !e["recording"].get<bool>());
                    return stopped || e["event"] == "levels";
                }));
            }
        }
        ASSERT_TRUE(stopped) << "the recording never stopped";
        const auto pasted =
            clipboardHandOffEvent(service, [](const json &e) { return e["event"] == "pasted"; });
        ASSERT_TRUE(pasted) << "nothing was pasted";
        ASSERT_FALSE(pasted->at("text").get<std::string>().empty());
        ASSERT_EQ(reader.items(), mine) << "the paste gave the user's clipboard back";

        test_support::ClipboardManagerStandIn manager(
            [&] { return reader.items().value_or(std::vector<Clipboard::Item>{}); });
        if (quit)
            service.writeLine(json{{"cmd", "quit"}}.dump());
        else
            service.closeInput();
        while (service.readEvent()) {
        }
        EXPECT_EQ(service.wait(), 0);
        EXPECT_EQ(manager.saved(), mine) << "the clipboard manager was not given the user's contents";
    }
}
