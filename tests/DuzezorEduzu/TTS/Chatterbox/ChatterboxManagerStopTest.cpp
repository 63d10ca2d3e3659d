#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxManager.h"
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoManager.h"
#include "tests/DuzezorEduzu/Shared/Download/ModelHubTestSupport.h"
#include "tests/DuzezorEduzu/TTS/Chatterbox/ChatterboxAssetFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stop_token>
#include <string>
#include <vector>

namespace DuzezorEduzu {
namespace {

// A first synthesis loads the models itself; it ends on the caller's stop while the hub holds that load.
class ChatterboxManagerStopTest : public model_hub_test::HubTest {
protected:
    test_support::ScopedEnv home{"HOME", (folder.path / "home").string()};
    test_support::ScopedEnv cacheHome{"XDG_CACHE_HOME", (folder.path / "cache").string()};
};

TEST_F(ChatterboxManagerStopTest, AFirstSynthesisStoppedWhileItsLoadIsHeldIsACancellation) {
    struct Row {
        Repo repo;
        std::function<void(std::stop_token)> synthesize;
    };
    const std::vector<Row> rows = {
        {Repo::chatterbox,
         [](std::stop_token stop) {
             ChatterboxManager().synthesize("hi", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 1, stop);
         }},
        {Repo::chatterboxNano,
         [](std::stop_token stop) {
             ChatterboxNanoManager(ChatterboxNanoOutputCapacity::standard)
                 .synthesize("hi", 0.8f, 1000, 0.95f, 1.2f, 1, stop);
         }},
    };
    for (const auto &row : rows) {
        const std::string repo(remotePath(row.repo));
        SCOPED_TRACE(repo);
        const auto listing = test_support::LocalHub::treePath(repo, "main");
        hub.script(listing, {{.silent = true}}, true);
        std::stop_source stop;
        auto call = std::async(std::launch::async, [&] { row.synthesize(stop.get_token()); });
        ASSERT_TRUE(hub.waitForRequests(listing, 1)) << "the load never reached the hub";
        stop.request_stop();
        ASSERT_EQ(call.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << "the stopped synthesis still waits for the held transfer";
        EXPECT_THROW(call.get(), CancellationError);
    }
    hub.releaseHeld();
}

} // namespace
} // namespace DuzezorEduzu
