#include "DuzezorEduzu/Shared/Catalog/Repo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>

using DuzezorEduzu::Repo;

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

TEST(RepoTest, EveryRepositoryFollowsTheCatalogueRules) {
    const auto &all = DuzezorEduzu::allRepoCases();
    ASSERT_EQ(all.size(), 49u);
    EXPECT_EQ(all.front(), Repo::dedA1Ravuz);
    EXPECT_EQ(all.back(), Repo::chatterboxNano);
    std::set<std::string_view> folders;
    for (Repo repo : all) {
        const std::string raw(DuzezorEduzu::rawValue(repo));
        SCOPED_TRACE(raw);
        EXPECT_EQ(raw, "VoxtaneInference/" + std::string(DuzezorEduzu::name(repo)));
        EXPECT_EQ(DuzezorEduzu::repoFromRawValue(raw), repo);
        // The hub repository is the raw value itself, or its first two parts when a sub-folder follows.
        const std::string remote(DuzezorEduzu::remotePath(repo));
        EXPECT_TRUE(startsWith(remote, "VoxtaneInference/"));
        EXPECT_EQ(std::count(remote.begin(), remote.end(), '/'), 1);
        const auto sub = DuzezorEduzu::subPath(repo);
        if (sub) {
            EXPECT_TRUE(startsWith(raw, remote + "/"));
            EXPECT_FALSE(sub->empty());
        } else {
            EXPECT_EQ(raw, remote);
        }
        // Each repository has a folder of its own, relative and inside the models folder.
        const std::string_view folder = DuzezorEduzu::folderName(repo);
        EXPECT_TRUE(folders.insert(folder).second) << folder;
        EXPECT_FALSE(folder.empty());
        EXPECT_NE(folder.front(), '/');
        EXPECT_EQ(folder.find(".."), std::string_view::npos);
        // Only the pinned diarizer revision is not "main": a full 40-digit commit hash.
        const std::string_view revision = DuzezorEduzu::revision(repo);
        if (repo == Repo::diarizer) {
            EXPECT_EQ(revision.size(), 40u);
            EXPECT_EQ(revision.find_first_not_of("0123456789abcdef"), std::string_view::npos);
        } else {
            EXPECT_EQ(revision, "main");
        }
    }
}

TEST(RepoTest, RawValuesAreUniqueAndMatchedExactly) {
    std::set<std::string_view> seen;
    for (Repo r : DuzezorEduzu::allRepoCases())
        EXPECT_TRUE(seen.insert(DuzezorEduzu::rawValue(r)).second) << DuzezorEduzu::rawValue(r);
    EXPECT_EQ(DuzezorEduzu::repoFromRawValue("VoxtaneInference/silero-vad-coreml"), Repo::vad);
    for (const char *bad : {"voxtaneinference/silero-vad-coreml", "VoxtaneInference/Silero-VAD-CoreML",
                            "silero-vad-coreml", "", "VoxtaneInference/silero-vad-coreml/"})
        EXPECT_EQ(DuzezorEduzu::repoFromRawValue(bad), std::nullopt) << bad;
}

TEST(RepoTest, NotableRows) {
    const auto &all = DuzezorEduzu::allRepoCases();
    EXPECT_EQ(all[1], Repo::vad);
    EXPECT_EQ(all[15], Repo::parakeetEou160);
    EXPECT_EQ(all[23], Repo::diarizer);

    EXPECT_EQ(DuzezorEduzu::rawValue(Repo::vad), "VoxtaneInference/silero-vad-coreml");
    EXPECT_EQ(DuzezorEduzu::folderName(Repo::vad), "silero-vad");
    EXPECT_EQ(DuzezorEduzu::subPath(Repo::vad), std::nullopt);
    EXPECT_EQ(DuzezorEduzu::folderName(Repo::parakeetCtc110m), "parakeet-ctc-110m-coreml");

    EXPECT_EQ(DuzezorEduzu::rawValue(Repo::parakeetEou160),
              "VoxtaneInference/parakeet-realtime-eou-120m-coreml/160ms");
    EXPECT_EQ(DuzezorEduzu::remotePath(Repo::parakeetEou160),
              "VoxtaneInference/parakeet-realtime-eou-120m-coreml");
    EXPECT_EQ(DuzezorEduzu::subPath(Repo::parakeetEou160), "160ms");
    EXPECT_EQ(DuzezorEduzu::folderName(Repo::parakeetEou160), "parakeet-eou-streaming/160ms");
    // The streaming sub-folders on the hub are not named like the raw value's last part.
    EXPECT_EQ(DuzezorEduzu::rawValue(Repo::nemotronStreaming560),
              "VoxtaneInference/nemotron-speech-streaming-en-0.6b-coreml/560ms");
    EXPECT_EQ(DuzezorEduzu::subPath(Repo::nemotronStreaming560), "nemotron_coreml_560ms");
    EXPECT_EQ(DuzezorEduzu::folderName(Repo::nemotronStreaming560), "nemotron-streaming/560ms");
    EXPECT_EQ(DuzezorEduzu::subPath(Repo::styletts2), "iteration_3/compiled");
    EXPECT_EQ(DuzezorEduzu::folderName(Repo::styletts2), "styletts2");
    EXPECT_EQ(DuzezorEduzu::folderName(Repo::nemotronMultilingual), "nemotron-multilingual");
    EXPECT_EQ(DuzezorEduzu::revision(Repo::diarizer), "df2625ac79a7ac6b65ad868fee6d80f320da4232");
}
