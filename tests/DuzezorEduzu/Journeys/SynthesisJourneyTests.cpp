// A speech-synthesis caller's sequence on the public Paradee header, over generated models and a small
// lexicon: text in, the ids sent to the text model out, every word once and in order. The text path
// and the phoneme path must send the same ids; repeats, a speed change, a cancelled request and a
// cleanup with a fresh initialize must not change them.
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/TTS/Paradee/ParadeeError.h"
#include "DuzezorEduzu/TTS/Paradee/ParadeeManager.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/PredictionHook.h"
#include "tests/support/G2PModelFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/ParadeeModelFixture.h"
#include "tests/support/PredictionRecorder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

namespace synthesis_journey {

using namespace DuzezorEduzu;
namespace fs = std::filesystem;

constexpr int kEdge = 0;  // opens and closes every text-model call
constexpr int kSpace = 13;

const std::map<std::string, int> &symbolIds() {
    static const std::map<std::string, int> symbols = {
        {"a", 1},      {"b", 2},      {"h", 3},      {"l", 4},       {"o", 5},
        {"\u025b", 6}, {"\u027e", 7}, {"\u0294", 8}, {"T", 9},       {"t", 10},
        {"\u025a", 11}, {".", 12},    {" ", kSpace}, {"?", 14},
    };
    return symbols;
}

// What the text model must receive for each word: the lexicon's phonemes with the text path's
// replacements (flap to T, glottal stop to t); a word the lexicon lacks is the G2P model's "a".
const std::map<std::string, std::vector<int>> &wordIds() {
    static const std::map<std::string, std::vector<int>> words = {
        {"hello", {3, 6, 4, 5}}, {"better", {2, 6, 9, 11}}, {"oh", {10, 5}}, {"zed", {1}},
    };
    return words;
}

struct Sentence {
    std::string text;
    std::vector<std::string> words;
    int mark;
};

std::vector<int> expectedIds(const Sentence &s) {
    std::vector<int> ids{kEdge};
    for (std::size_t i = 0; i < s.words.size(); ++i) {
        if (i > 0)
            ids.push_back(kSpace);
        const auto &w = wordIds().at(s.words[i]);
        ids.insert(ids.end(), w.begin(), w.end());
    }
    ids.push_back(s.mark);
    ids.push_back(kEdge);
    return ids;
}

std::vector<std::vector<int>> textCalls(const test_support::PredictionRecorder &recorder) {
    std::vector<std::vector<int>> found;
    for (const auto &call : recorder.callsOf("ParadeeText")) {
        const auto &ids = *call.inputs.at("input_ids");
        std::vector<int> values;
        for (int64_t i = 0; i < ids.count(); ++i)
            values.push_back(static_cast<int>(ids.value(i)));
        found.push_back(values);
    }
    return found;
}

class SynthesisJourney : public testing::Test {
protected:
    test_support::TempFolder home{"synthesis-journey"};
    test_support::ScopedEnv homeEnv{"HOME", home.path().c_str()};
    test_support::ScopedEnv ciEnv{"CI", nullptr};
    test_support::LocalHub hub{home.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    fs::path models = home.path() / ".cache" / "duzezoreduzu" / "Models";

    SynthesisJourney() {
        const fs::path folder = models / "paradee-8m-coreml" / "int8";
        test_support::paradee::writeTextModel(folder);
        test_support::paradee::writeAcousticModel(folder);
        test_support::paradee::writeVocabulary(folder, symbolIds());
        test_support::g2pmodels::writeEnglishEveryWordAs(models / "kokoro", "a");
        std::ofstream(models / "kokoro" / "us_lexicon_cache.json")
            << nlohmann::json{{"lower",
                               {{"hello", {"h", "\u025b", "l", "o"}},
                                {"better", {"b", "\u025b", "\u027e", "\u025a"}},
                                {"oh", {"\u0294", "o"}}}},
                              {"caseSensitive", nlohmann::json::object()}}
                   .dump();
    }
};

TEST_F(SynthesisJourney, EveryWordReachesTheModelOnceOnEveryPath) {
    const std::vector<Sentence> sentences{
        {"Hello better.", {"hello", "better"}, 12},
        {"Oh, hello?", {"oh", "hello"}, 14},
        {"Zed hello oh better.", {"zed", "hello", "oh", "better"}, 12},
    };
    std::string text;
    std::vector<std::vector<int>> expected;
    for (const Sentence &s : sentences) {
        text += (text.empty() ? "" : " ") + s.text;
        expected.push_back(expectedIds(s));
    }

    ParadeeManager manager(ParadeeVariant::int8);
    manager.initialize({});

    // The whole text, three times and at two speeds: one call per sentence, the same ids each time.
    for (const float speed : {1.0f, 1.0f, 2.0f}) {
        SCOPED_TRACE("speed " + std::to_string(speed));
        test_support::PredictionRecorder recorder;
        EXPECT_FALSE(manager.synthesize(text, speed, 7, {}).empty());
        EXPECT_EQ(textCalls(recorder), expected);
    }

    // The phoneme path: the phonemes the manager reports for each sentence, sent back, reach the model
    // as the same ids.
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        SCOPED_TRACE(sentences[i].text);
        test_support::PredictionRecorder recorder;
        manager.synthesizePhonemes(manager.phonemes(sentences[i].text, {}), 1.0f, 7, {});
        EXPECT_EQ(textCalls(recorder), std::vector<std::vector<int>>{expected[i]});
    }

    // Cancelled during the first sentence's text model: the request ends, and the next one is whole.
    {
        std::stop_source stop;
        platform::coreml::setPredictionHookForTesting(
            [&](const platform::coreml::MLModel &model, const platform::coreml::MLFeatureProvider &) {
                if (model.url().stem() == "ParadeeText")
                    stop.request_stop();
            });
        struct Unhook {
            ~Unhook() { platform::coreml::setPredictionHookForTesting({}); }
        } unhook;
        EXPECT_THROW(manager.synthesize(text, 1.0f, 7, stop.get_token()), CancellationError);
    }
    {
        test_support::PredictionRecorder recorder;
        EXPECT_FALSE(manager.synthesize(text, 1.0f, 7, {}).empty());
        EXPECT_EQ(textCalls(recorder), expected);
    }

    // Dropped and initialized again: the lexicon comes back with the models, so the ids are the same.
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_THROW(manager.synthesize(text, 1.0f, 7, {}), ParadeeError);
    manager.initialize({});
    test_support::PredictionRecorder recorder;
    EXPECT_FALSE(manager.synthesize(text, 1.0f, 7, {}).empty());
    EXPECT_EQ(textCalls(recorder), expected);
}

} // namespace synthesis_journey
