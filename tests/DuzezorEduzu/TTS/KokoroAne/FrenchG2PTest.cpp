#include "DuzezorEduzu/TTS/KokoroAne/G2P/French/FrenchG2P.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace DuzezorEduzu {
namespace {

// Answers from a table (a missing word gets nothing), fails on one word, and can hold one word until
// released; records every call.
class FrenchRecordingFallback {
public:
    std::map<std::string, std::string> answers;
    std::string failOn;
    std::string holdOn;

    FrenchG2P::Fallback function() {
        return [this](const std::string &word, std::stop_token) -> std::optional<std::string> {
            {
                std::lock_guard lock(mutex_);
                calls_.push_back(word);
            }
            if (word == holdOn) {
                entered_.set_value();
                released_.get_future().wait();
            }
            if (word == failOn)
                throw std::runtime_error("model broke on " + word);
            const auto found = answers.find(word);
            if (found == answers.end())
                return std::nullopt;
            return found->second;
        };
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void waitUntilHeld() { entered_.get_future().wait(); }
    void release() { released_.set_value(); }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::promise<void> entered_;
    std::promise<void> released_;
};

KokoroAneLexicon frenchTestLexicon() {
    return KokoroAneLexicon({{"le", "lə"}, {"chat", "ʃˈa"}, {"dort", "dˈɔʁ"}}, {}, {});
}

using FrenchCalls = std::vector<std::string>;

TEST(FrenchG2PTest, KnownWordsNeverAskTheFallback) {
    FrenchRecordingFallback fallback;
    FrenchG2P g2p(frenchTestLexicon(), fallback.function());
    EXPECT_EQ(g2p.phonemize("Le chat dort, six fils.", {}), "lə ʃˈa dˈɔʁ, sˈis fˈis.");
    EXPECT_EQ(g2p.phonemize("", {}), "");
    EXPECT_TRUE(fallback.calls().empty());
}

TEST(FrenchG2PTest, EachMissIsAskedOnceAndRemembered) {
    FrenchRecordingFallback fallback;
    fallback.answers = {{"zorg", "zɔʁg"}};
    FrenchG2P g2p(frenchTestLexicon(), fallback.function());
    EXPECT_EQ(g2p.phonemize("zorg le zorg, Zorg", {}), "zˈɔʁɡ lə zˈɔʁɡ, zˈɔʁɡ");
    EXPECT_EQ(fallback.calls(), FrenchCalls{"zorg"});
    EXPECT_EQ(g2p.phonemize("le zorg", {}), "lə zˈɔʁɡ");
    EXPECT_EQ(fallback.calls(), FrenchCalls{"zorg"});
}

TEST(FrenchG2PTest, AnEmptyAnswerLeavesTheWordOutForGood) {
    FrenchRecordingFallback fallback;
    fallback.answers = {{"vide", ""}}; // "blip" gets nothing at all
    FrenchG2P g2p(frenchTestLexicon(), fallback.function());
    EXPECT_EQ(g2p.phonemize("le blip chat vide dort", {}), "lə ʃˈa dˈɔʁ");
    EXPECT_EQ(g2p.phonemize("blip vide", {}), "");
    EXPECT_EQ(fallback.calls(), (FrenchCalls{"blip", "vide"}));
}

TEST(FrenchG2PTest, OnlyLetterPartsOfSplitWordsAreAsked) {
    FrenchRecordingFallback fallback;
    fallback.answers = {{"aujourd", "oʒuʁd"}, {"hui", "ɥi"}, {"zorg", "zɔʁg"}, {"blip", "blip"}};
    FrenchG2P g2p(frenchTestLexicon(), fallback.function());
    EXPECT_EQ(g2p.phonemize("aujourd'hui", {}), "oʒuʁdyˈi");
    EXPECT_EQ(g2p.phonemize("zorg-blip", {}), "zˈɔʁɡblˈip");
    EXPECT_EQ(fallback.calls(), (FrenchCalls{"aujourd", "hui", "zorg", "blip"}));
}

TEST(FrenchG2PTest, AFailureEndsTheCallButKeepsEarlierAnswers) {
    FrenchRecordingFallback fallback;
    fallback.answers = {{"alpha", "alfa"}, {"gamma", "gama"}};
    fallback.failOn = "beta";
    FrenchG2P g2p(frenchTestLexicon(), fallback.function());
    EXPECT_THROW(g2p.phonemize("alpha beta gamma", {}), std::runtime_error);
    EXPECT_EQ(fallback.calls(), (FrenchCalls{"alpha", "beta"}));
    EXPECT_EQ(g2p.phonemize("alpha le chat", {}), "alfˈa lə ʃˈa");
    EXPECT_EQ(fallback.calls(), (FrenchCalls{"alpha", "beta"}));
}

TEST(FrenchG2PTest, AnotherCallRunsWhileOneWaitsForTheFallback) {
    FrenchRecordingFallback fallback;
    fallback.answers = {{"zorg", "zɔʁg"}, {"blip", "blip"}};
    fallback.holdOn = "zorg";
    FrenchG2P g2p(frenchTestLexicon(), fallback.function());

    std::future<std::string> first = std::async(std::launch::async, [&] { return g2p.phonemize("le zorg", {}); });
    fallback.waitUntilHeld();
    // The first call is inside the fallback: this one reads the lexicon and extends the cache.
    EXPECT_EQ(g2p.phonemize("le chat blip", {}), "lə ʃˈa blˈip");
    fallback.release();
    EXPECT_EQ(first.get(), "lə zˈɔʁɡ");
    EXPECT_EQ(g2p.phonemize("blip zorg", {}), "blˈip zˈɔʁɡ");
    EXPECT_EQ(fallback.calls(), (FrenchCalls{"zorg", "blip"}));
}

} // namespace
} // namespace DuzezorEduzu
