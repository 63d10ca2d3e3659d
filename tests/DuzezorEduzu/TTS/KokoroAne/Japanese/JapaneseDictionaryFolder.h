#pragma once
#include "tests/support/MecabDictionaryWriter.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <string>
#include <vector>

namespace japanese_test {

// The fixture's words: surface and feature (part of speech, pronunciation, kana reading).
inline std::vector<test_support::MecabKey> japaneseFixtureWords() {
    auto word = [](std::string key, std::string feature, int16_t cost = 100) {
        return test_support::MecabKey{std::move(key), {{1, 1, cost, std::move(feature)}}, std::nullopt};
    };
    return {
        word("今日", "名詞,キョー,キョウ"),   word("東京", "名詞,トーキョー,トウキョウ"),
        word("学校", "名詞,ガッコー,ガッコウ"), word("散歩", "名詞,サンポ,サンポ"),
        word("本", "名詞,ホン,ホン"),         word("本屋", "名詞,ホンヤ,ホンヤ"),
        word("群馬", "名詞,グンマ,グンマ"),   word("選手", "名詞,センシュ,センシュ"),
        word("私", "名詞,ワタシ,ワタシ"),     word("は", "助詞,ワ,ハ"),
        word("です", "助動詞,デス,デス"),     word("日本", "名詞,ニッポン,ニホン"),
        word("語", "名詞,ゴ,ゴ"),             word("金", "名詞,キン,キン"),
        word("杯", "名詞,パイ,ハイ"),         word("行く", "動詞,イク,イク"),
        word("漢", "名詞"),                   word("字", "名詞,*,*"),
        word("切手", "名詞,キッテ,キッテ"),   word("東", "名詞,ヒガシ,ヒガシ"),
        word("京", "名詞,キョー,キョウ"),     word("猫", "名詞,*,ネコ"),
        word("犬", "名詞,イヌ"),              word("ヴァイオリン", "名詞,ヴァイオリン,ヴァイオリン"),
        word("から", "助詞,カラ,カラ"),       word("いち", "名詞,イチ,イチ"),
    };
}

// Writes a complete asset folder: the fixture dictionary, a 2×2 zero matrix and the given ja_words.
inline void writeJapaneseAssetFolder(const std::filesystem::path &folder, const std::string &jaWords,
                                     std::vector<test_support::MecabKey> words = japaneseFixtureWords()) {
    using namespace test_support;
    writeMecabFile(folder / "sys.dic", mecabLexiconBytes(words, 2, 2));
    writeMecabFile(folder / "unk.dic", mecabLexiconBytes(mecabUnknownKeys(), 2, 2));
    writeMecabFile(folder / "char.bin",
                   mecabCharBinBytes(mecabCategoryNames(), mecabJapaneseCharInfos(),
                                     mecabCharInfo(1u << mecabDefault, mecabDefault, 0, true, false)));
    writeMecabFile(folder / "matrix.bin", mecabMatrixBytes(2, 2));
    writeMecabFile(folder / "ja_words.txt", jaWords);
}

} // namespace japanese_test
