#include "tests/support/KokoroHubFixture.h"

#include "tests/support/KokoroV3HubFixture.h"
#include "tests/support/MandarinAssetBytes.h"
#include "tests/support/MecabDictionaryWriter.h"
#include "tests/support/ModelFolderBuilder.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace test_support {

namespace fs = std::filesystem;

namespace {

void kokoroHubWrite(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

KokoroHubFixture::KokoroHubFixture(LocalHub &hub) : hub_(hub) {
    for (const char *sub : {"ANE", "ANE-zh", "ANE-ja"}) {
        writeStageBundles(remote(sub));
        kokoroHubWrite(remote(std::string(sub) + "/vocab.json"), vocabJson());
    }
    kokoroHubWrite(remote("ANE/af_heart.bin"), KokoroV3HubFixture::voiceFile(1));
    kokoroHubWrite(remote("ANE-zh/voices/zf_001.bin"), KokoroV3HubFixture::voiceFile(2));
    kokoroHubWrite(remote("ANE-ja/voices/jf_alpha.bin"), KokoroV3HubFixture::voiceFile(3));
    writeTinyBundle(remote("ANE-zh/g2pw"), "g2pw");
    writeMandarinAssets(remote("ANE-zh/assets"), remote("ANE-zh/g2pw"));
    writeJapaneseAssets(remote("ANE-ja/assets"));

    kokoroHubWrite(remote(std::string("voices/") + jsonOnlyVoice + ".json"), voiceJson(4));
    kokoroHubWrite(remote(std::string("voices/") + shortRowVoice + ".json"), voiceJson(5, 255));
    kokoroHubWrite(remote("us_lexicon_cache.json"), R"({"lower":{"hi":["h","i"]},"caseSensitive":{}})");
    kokoroHubWrite(remote("fr_lexicon_cache.json"), R"({"lower":{"oui":["w","i"]},"caseSensitive":{}})");
    writeTinyBundle(remote(""), "G2PEncoder");
    writeTinyBundle(remote(""), "G2PDecoder");
    kokoroHubWrite(remote("g2p_vocab.json"), R"({"a":1})");
    writeTinyBundle(remote(""), "MultilingualG2PDecoder");
    writeTinyBundle(remote(""), "MultilingualG2PEncoder");
}

void KokoroHubFixture::writeMandarinAssets(const fs::path &dictionaries, const fs::path &polyphones) {
    namespace bytes = DuzezorEduzu::MandarinAssetBytes;
    const auto write = [](const fs::path &file, const bytes::Bytes &content) {
        kokoroHubWrite(file, std::string(content.begin(), content.end()));
    };
    bytes::Bytes singles;
    bytes::appendSingle(singles, U'\u4f60', {"n\u01d0"});
    bytes::appendSingle(singles, U'\u597d', {"h\u01ceo"});
    write(dictionaries / "pinyin_single.bin", singles);
    bytes::Bytes phrases;
    bytes::appendPhrase(phrases, "\u4f60\u597d", {"n\u01d0", "h\u01ceo"});
    write(dictionaries / "pinyin_phrases.bin", phrases);
    write(dictionaries / "jieba_hmm_start.bin", bytes::floats({-1, -9, -9, -1}));
    write(dictionaries / "jieba_hmm_trans.bin", bytes::floats(std::vector<float>(16, -1)));
    bytes::Bytes emit;
    bytes::appendEmission(emit, U'\u4f60', -1, -9, -9, -1);
    write(dictionaries / "jieba_hmm_emit.bin", emit);
    kokoroHubWrite(polyphones / "vocab.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\n\u4f60\n");
    kokoroHubWrite(polyphones / "POLYPHONIC_CHARS.txt", "\u884c\t\u3112\u3127\u3125\u02ca\n");
}

fs::path KokoroHubFixture::remote(const std::string &path) const {
    return path.empty() ? hub_.root() / repo : hub_.root() / repo / path;
}

void KokoroHubFixture::writeStageBundles(const fs::path &folder, bool flexible,
                                         testsupport::kokorov3::StageOptions options) {
    options.flexibleShapeMarker = flexible;
    for (const char *stem : {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody_v2",
                             "KokoroNoise_v2", "KokoroVocoder", "KokoroTail_v2"})
        testsupport::kokorov3::writeStage(folder, stem, options);
}

fs::path KokoroHubFixture::writeTinyBundle(const fs::path &folder, const std::string &stem) {
    testsupport::ModelFolderBuilder b("ios17");
    b.input("x", "fp32", {1, 16});
    std::vector<double> weights(16);
    for (std::size_t i = 0; i < weights.size(); ++i)
        weights[i] = 0.5 + static_cast<double>(i);
    const std::string w = b.constant("w", "fp32", {1, 16}, weights);
    b.op("mul", {{"x", "x"}, {"y", w}}, {"y", "fp32", {1, 16}});
    b.output("y");
    fs::create_directories(folder);
    return b.write(folder, stem);
}

std::string KokoroHubFixture::vocabJson() {
    nlohmann::json vocab;
    const std::string symbols = "abcdefghijklmnopqrstuvwxyz .,";
    for (std::size_t i = 0; i < symbols.size(); ++i)
        vocab[std::string(1, symbols[i])] = static_cast<int>(i + 1);
    return vocab.dump();
}

std::string KokoroHubFixture::voiceJson(int seed, int rowLength) {
    nlohmann::json pack = nlohmann::json::object();
    for (int row = 1; row <= 510; ++row) {
        nlohmann::json values = nlohmann::json::array();
        for (int c = 0; c < rowLength; ++c)
            values.push_back(static_cast<double>((row * 7 + c * 3 + seed) % 97) / 128.0 - 0.25);
        pack[std::to_string(row)] = values;
    }
    return pack.dump();
}

void KokoroHubFixture::writeJapaneseAssets(const fs::path &folder) {
    const std::vector<MecabKey> words{
        {"\u3042", {{1, 1, 100, "\u611f\u52d5\u8a5e,*,*,*,*,*,\u3042,\u30a2,\u30a2"}}, {}}};
    kokoroHubWrite(folder / "sys.dic", mecabLexiconBytes(words, 2, 2));
    kokoroHubWrite(folder / "unk.dic", mecabLexiconBytes(mecabUnknownKeys(), 2, 2));
    kokoroHubWrite(folder / "char.bin", mecabCharBinBytes(mecabCategoryNames(), mecabJapaneseCharInfos(), 0));
    kokoroHubWrite(folder / "matrix.bin", mecabMatrixBytes(2, 2));
    kokoroHubWrite(folder / "ja_words.txt", "\u3042\n");
}

} // namespace test_support
