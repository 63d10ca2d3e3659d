// What the Mandarin fuzz targets feed the front end once a file has loaded: a fixed sentence with
// numbers and punctuation, words taken from the file itself, and a small dictionary.
#pragma once
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.h"

#include <cstddef>
#include <string>

namespace harkener_fuzz {

inline std::string mandarinBaseText() { return "你好，世界！2024年3月5日，中国银行行长说了12.5%。"; }

// The first `limit` keys of a map, each followed by a space.
template <typename Map> std::string mandarinKeysText(const Map &map, std::size_t limit) {
    std::string text;
    std::size_t taken = 0;
    for (const auto &entry : map) {
        if (++taken > limit)
            break;
        text += entry.first;
        text += ' ';
    }
    return text;
}

// A few characters and phrases, polyphones among them, for targets whose file is not the dictionary.
inline const DuzezorEduzu::MandarinPinyinDict &mandarinSmallDict() {
    static const DuzezorEduzu::MandarinPinyinDict dict = [] {
        DuzezorEduzu::MandarinPinyinDict::Singles singles{
            {U'你', {"ni3"}},           {U'好', {"hao3", "hao4"}}, {U'世', {"shi4"}},  {U'界', {"jie4"}},
            {U'中', {"zhong1", "zhong4"}}, {U'国', {"guo2"}},         {U'行', {"xing2", "hang2"}},
            {U'长', {"chang2", "zhang3"}}, {U'一', {"yi1"}},          {U'不', {"bu4"}},   {U'银', {"yin2"}}};
        DuzezorEduzu::MandarinPinyinDict::Phrases phrases;
        phrases.insertOrAssign("你好", {"ni3", "hao3"});
        phrases.insertOrAssign("银行", {"yin2", "hang2"});
        return DuzezorEduzu::MandarinPinyinDict(std::move(phrases), std::move(singles));
    }();
    return dict;
}

} // namespace harkener_fuzz
