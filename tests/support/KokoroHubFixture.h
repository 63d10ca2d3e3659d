#pragma once
#include "tests/support/KokoroV3ModelFixture.h"
#include "tests/support/LocalHub.h"

#include <filesystem>
#include <string>

namespace test_support {

// The seven-stage Kokoro repository "VoxtaneInference/kokoro-82m-coreml" in a LocalHub: under "ANE",
// "ANE-zh" and "ANE-ja" the stage bundles (flexible-shape compiles), "vocab.json" and the default
// voice; at the root the JSON voices, the lexicons and the grapheme-to-phoneme bundles; the Mandarin
// and Japanese front-end assets in their folders. Every file is small and valid for its reader.
class KokoroHubFixture {
public:
    static constexpr const char *repo = "VoxtaneInference/kokoro-82m-coreml";
    // Served only in the JSON form at the root, and with a short row.
    static constexpr const char *jsonOnlyVoice = "af_json";
    static constexpr const char *shortRowVoice = "af_short";

    explicit KokoroHubFixture(LocalHub &hub);

    // The seven stage bundles into a folder; `flexible` false writes the outdated compile.
    static void writeStageBundles(const std::filesystem::path &folder, bool flexible = true,
                                  testsupport::kokorov3::StageOptions options = {});
    // A small compiled model with a weight blob, so all five compiled files exist.
    static std::filesystem::path writeTinyBundle(const std::filesystem::path &folder,
                                                 const std::string &stem);
    // Phoneme symbols with ids below the stage models' 178-entry duration table.
    static std::string vocabJson();
    // The JSON voice form: members "1" to "510" of `rowLength` numbers each.
    static std::string voiceJson(int seed, int rowLength = 256);
    // Valid "sys.dic", "unk.dic", "char.bin", "matrix.bin" and "ja_words.txt".
    static void writeJapaneseAssets(const std::filesystem::path &folder);
    // The Mandarin front end's files as its readers take them: into `dictionaries` a pinyin dictionary of
    // one phrase and two characters and the jieba tables, into `polyphones` the g2pW vocabulary and
    // character list.
    static void writeMandarinAssets(const std::filesystem::path &dictionaries,
                                    const std::filesystem::path &polyphones);

    std::filesystem::path remote(const std::string &path) const;

private:
    LocalHub &hub_;
};

} // namespace test_support
