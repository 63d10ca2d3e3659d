#pragma once
// The Kokoro manager tests' setting: the shared test hub, and a cached repository per variant whose
// stage models let the audio show the style row each synthesis used.
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneVariant.h"
#include "KokoroAneTestHub.h"
#include "tests/support/KokoroV3HubFixture.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace DuzezorEduzu::kokoro_test {

struct KokoroManagerSetting {
    KokoroTestHub env;

    std::filesystem::path repoFolder(KokoroAneVariant variant) const {
        const char *sub = variant == KokoroAneVariant::mandarin   ? "ANE-zh"
                          : variant == KokoroAneVariant::japanese ? "ANE-ja"
                                                                  : "ANE";
        return env.models / "kokoro-82m-coreml" / sub;
    }

    // The vocabulary of the hub fixture plus the flap, so an English lexicon may keep it.
    static std::string vocabJson() {
        auto vocab = nlohmann::json::parse(test_support::KokoroHubFixture::vocabJson());
        vocab["\u027e"] = 40;
        vocab["T"] = 41;
        return vocab.dump();
    }

    // The variant's stages, vocabulary and default voice in the cache, so loading needs no request.
    void fillCache(KokoroAneVariant variant) {
        const auto repo = repoFolder(variant);
        testsupport::kokorov3::StageOptions options;
        options.audioFollowsStyle = true;
        test_support::KokoroHubFixture::writeStageBundles(repo, true, options);
        writeFileReplacing(repo / "vocab.json", vocabJson());
        const std::string voice(defaultVoice(variant));
        if (voice.empty())
            return;
        const auto file = (useVoicesSubdir(variant) ? repo / "voices" : repo) / (voice + ".bin");
        std::filesystem::create_directories(file.parent_path());
        writeFileReplacing(file, test_support::KokoroV3HubFixture::voiceFile(3));
    }
};

} // namespace DuzezorEduzu::kokoro_test
