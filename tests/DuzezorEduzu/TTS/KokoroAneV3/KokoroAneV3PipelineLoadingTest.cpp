#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Error.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Pipeline.h"
#include "tests/support/KokoroV3ModelFixture.h"
#include "tests/support/NoFileEntries.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
namespace v3 = testsupport::kokorov3;

const char *const kokoroV3BaseStems[] = {"KokoroAlbert",     "KokoroPostAlbert", "KokoroAlignment",
                                         "KokoroProsody_v2", "KokoroNoise_v2",   "KokoroVocoder",
                                         "KokoroTail_v2"};

class KokoroAneV3PipelineLoadingTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(scratch.path() / "tmp"); }

    void expectMissingModel(const v3::Folders &folders, const std::string &text) {
        try {
            KokoroAneV3Pipeline pipeline(folders.base, folders.fast, folders.decoder);
            ADD_FAILURE() << "built, expected " << text;
        } catch (const KokoroAneV3Error &error) {
            EXPECT_EQ(error.errorCase(), KokoroAneV3Error::Case::missingModel);
            EXPECT_EQ(error.text(), text);
        }
    }
    // Staging copies beside the compiled folders, and compiler output left in the temporary folder.
    std::vector<std::string> leftovers(const v3::Folders &folders) const {
        std::vector<std::string> found;
        for (const fs::path &folder : {folders.base, folders.fast, folders.decoder})
            for (const auto &entry : fs::directory_iterator(folder))
                if (entry.path().filename().string().find(".mlmodelc.") != std::string::npos)
                    found.push_back(entry.path().filename().string());
        for (const auto &entry : fs::directory_iterator(scratch.path() / "tmp"))
            found.push_back(entry.path().filename().string());
        return found;
    }

    test_support::TempFolder scratch{"kokoro-v3-loading"};
    test_support::ScopedEnv tmpdir{"TMPDIR", (scratch.path() / "tmp").c_str()};
};

TEST_F(KokoroAneV3PipelineLoadingTest, BucketsComeFromPackagesAndCompiledModels) {
    v3::Folders folders = v3::writeStageFolders(scratch.path() / "set", {.albertBuckets = {32}});
    v3::writeTinyPackage(folders.fast, "KokoroAlbert_32");
    v3::writeTinyPackage(folders.fast, "KokoroAlbert_64");
    v3::writeTinyPackage(folders.fast, "KokoroAlbert_x");
    KokoroAneV3Pipeline pipeline(folders.base, folders.fast, folders.decoder);
    // 64 was loaded (compiled beside its package), "x" is no bucket, and the compiled 32 serves.
    EXPECT_TRUE(fs::exists(folders.fast / "KokoroAlbert_64.mlmodelc"));
    EXPECT_FALSE(fs::exists(folders.fast / "KokoroAlbert_x.mlmodelc"));
    const std::vector<float> style(256, 0.1f);
    EXPECT_TRUE(pipeline.synthesize(std::vector<int32_t>{3, 4}, style, 1.0f, {}).timings.contains("Albert_32"));
    EXPECT_TRUE(pipeline.synthesize(std::vector<int32_t>(65, 3), style, 1.0f, {}).timings.contains("Albert"));
    EXPECT_TRUE(leftovers(folders).empty());
}

TEST_F(KokoroAneV3PipelineLoadingTest, NoBucketsFailBeforeAnyLoad) {
    // A base model that cannot load: construction must stop at the bucket check first.
    for (const std::string emptied : {"decoder", "fast"}) {
        v3::Folders folders = v3::writeStageFolders(scratch.path() / emptied);
        fs::remove_all(folders.base / "KokoroAlbert.mlmodelc");
        fs::create_directories(folders.base / "KokoroAlbert.mlmodelc");
        const bool decoder = emptied == "decoder";
        const fs::path folder = decoder ? folders.decoder : folders.fast;
        const std::string prefix = decoder ? "KokoroDecoderPre_" : "KokoroAlbert_";
        for (const auto &entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().starts_with(prefix))
                fs::remove_all(entry.path());
        // Entries that look like models but name no size.
        fs::create_directories(folder / (prefix + ".mlmodelc"));
        fs::create_directories(folder / (prefix + "x.mlpackage"));
        expectMissingModel(folders, "Static buckets");
    }
}

TEST_F(KokoroAneV3PipelineLoadingTest, MissingStemIsNamed) {
    v3::Folders folders = v3::writeStageFolders(scratch.path() / "set");
    fs::remove_all(folders.base / "KokoroTail_v2.mlmodelc");
    expectMissingModel(folders, "KokoroTail_v2");
}

struct ModelFileStamp {
    ino_t inode = 0;
    fs::file_time_type written;
    bool operator==(const ModelFileStamp &) const = default;
};

ModelFileStamp stampOf(const fs::path &file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return {};
    return {info.st_ino, fs::last_write_time(file)};
}

TEST_F(KokoroAneV3PipelineLoadingTest, PackagesCompileOnceAndStayBesideThem) {
    const v3::Folders folders{scratch.path() / "base", scratch.path() / "fast", scratch.path() / "decoder"};
    std::vector<fs::path> compiled;
    auto package = [&](const fs::path &folder, const std::string &stem) {
        v3::writeTinyPackage(folder, stem);
        compiled.push_back(folder / (stem + ".mlmodelc"));
    };
    for (const char *stem : kokoroV3BaseStems)
        package(folders.base, stem);
    for (const char *stem : {"KokoroAlbert_16", "KokoroAlbert_128", "KokoroSourceGenerator"})
        package(folders.fast, stem);
    package(folders.decoder, "KokoroDecoderPre_300");
    v3::writeNativeSource(folders.fast, v3::nativeSourceValues());

    { KokoroAneV3Pipeline first(folders.base, folders.fast, folders.decoder); }
    std::vector<ModelFileStamp> stamps;
    for (const fs::path &folder : compiled) {
        ASSERT_TRUE(fs::exists(folder / "model.mil")) << folder;
        stamps.push_back(stampOf(folder / "model.mil"));
    }
    EXPECT_TRUE(leftovers(folders).empty());

    { KokoroAneV3Pipeline second(folders.base, folders.fast, folders.decoder); }
    for (std::size_t i = 0; i < compiled.size(); ++i)
        EXPECT_EQ(stampOf(compiled[i] / "model.mil"), stamps[i]) << compiled[i];
    EXPECT_TRUE(leftovers(folders).empty());
}

// What is no compile at a compiled model's place (a dangling link, a file, a pipe) gives way to the
// package's compile, which the next build keeps; nothing is left beside it.
TEST_F(KokoroAneV3PipelineLoadingTest, WhatIsNoCompileAtABundlesPlaceGivesWayToTheCompile) {
    for (const auto &[what, make] : test_support::entriesInPlaceOfABundle()) {
        SCOPED_TRACE(what);
        v3::Folders folders = v3::writeStageFolders(scratch.path() / what);
        const fs::path compiled = folders.base / "KokoroVocoder.mlmodelc";
        fs::remove_all(compiled);
        v3::writeTinyPackage(folders.base, "KokoroVocoder");
        make(compiled);
        EXPECT_NO_THROW(KokoroAneV3Pipeline(folders.base, folders.fast, folders.decoder));
        ASSERT_TRUE(fs::is_directory(fs::symlink_status(compiled)));
        const ModelFileStamp stamp = stampOf(compiled / "model.mil");
        EXPECT_NO_THROW(KokoroAneV3Pipeline(folders.base, folders.fast, folders.decoder));
        EXPECT_EQ(stampOf(compiled / "model.mil"), stamp) << "compiled once";
        EXPECT_TRUE(leftovers(folders).empty());
    }
}

TEST_F(KokoroAneV3PipelineLoadingTest, FailedCompileLeavesNothingBehind) {
    v3::Folders folders = v3::writeStageFolders(scratch.path() / "set");
    fs::remove_all(folders.base / "KokoroVocoder.mlmodelc");
    fs::create_directories(folders.base / "KokoroVocoder.mlpackage");
    std::ofstream(folders.base / "KokoroVocoder.mlpackage" / "Manifest.json") << "{ not json";
    EXPECT_ANY_THROW(KokoroAneV3Pipeline(folders.base, folders.fast, folders.decoder));
    EXPECT_FALSE(fs::exists(folders.base / "KokoroVocoder.mlmodelc"));
    EXPECT_TRUE(leftovers(folders).empty());
}

} // namespace
} // namespace DuzezorEduzu
