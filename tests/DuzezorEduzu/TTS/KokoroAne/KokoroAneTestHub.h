#pragma once
// The shared setting of the Kokoro engine tests: a LocalHub serving the Kokoro repository, the
// registry pointed at it, and HOME inside the test folder so the default cache lands there too.
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "tests/support/KokoroHubFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace DuzezorEduzu::kokoro_test {

// The KokoroAneError a call throws; a test failure when it throws none.
template <class F> KokoroAneError kokoroErrorOf(F &&call) {
    try {
        call();
    } catch (const KokoroAneError &error) {
        return error;
    }
    ADD_FAILURE() << "no KokoroAneError";
    return KokoroAneError::modelNotLoaded("<none>");
}

struct KokoroTestHub {
    test_support::TempFolder folder{"kokoro-engine"};
    test_support::LocalHub hub{folder.path() / "hub"};
    test_support::KokoroHubFixture fixture{hub};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    test_support::ScopedEnv home{"HOME", (folder.path() / "home").string()};
    std::filesystem::path models = folder.path() / "models";

    ~KokoroTestHub() { hub.releaseHeld(); }

    std::size_t resolveRequests(const std::string &path) const {
        return hub
            .requestsFor(
                test_support::LocalHub::resolvePath(test_support::KokoroHubFixture::repo, "main", path))
            .size();
    }
    std::size_t requestCount() const { return hub.requests().size(); }
    std::filesystem::path defaultModels() const {
        return folder.path() / "home" / ".cache" / "duzezoreduzu" / "Models";
    }
};

} // namespace DuzezorEduzu::kokoro_test
