#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinErhua.h"

#include "DuzezorEduzu/Shared/Text/CanonicalStringMap.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

#include <algorithm>
#include <string>

namespace DuzezorEduzu::MandarinErhua {

namespace {

// Always r-coloured.
const CanonicalStringSet &mustErhua() {
    static const CanonicalStringSet words = {"小院儿", "胡同儿",   "范儿",   "老汉儿",
                                             "撒欢儿", "寻老礼儿", "妥妥儿", "媳妇儿"};
    return words;
}

// "儿" is a syllable of its own here. Personal names that end in "儿" belong in this list too, but
// none are known to us; such a name reads r-coloured.
const CanonicalStringSet &notErhua() {
    static const CanonicalStringSet words = {
        "虐儿",   "为儿",   "护儿",   "瞒儿",   "救儿", "替儿", "有儿", "一儿",   "我儿",   "俺儿",
        "妻儿",   "拐儿",   "聋儿",   "乞儿",   "患儿", "幼儿", "孤儿", "婴儿",   "婴幼儿", "连体儿",
        "脑瘫儿", "流浪儿", "体弱儿", "混血儿", "舫儿", "侄儿", "孙儿", "侄孙儿", "女儿",   "男儿",
        "红孩儿", "花儿",   "虫儿",   "马儿",   "鸟儿", "猪儿", "猫儿", "狗儿",   "少儿",
    };
    return words;
}

bool isEr(std::string_view character) {
    return UnicodeUtf8::canonicallyEqual(character, "儿") || UnicodeUtf8::canonicallyEqual(character, "兒");
}

std::string joinedLast(const std::vector<std::string> &characters, std::size_t count) {
    std::string out;
    for (std::size_t i = characters.size() - std::min(count, characters.size()); i < characters.size(); ++i)
        out += characters[i];
    return out;
}

} // namespace

bool isSuffix(std::span<const std::string_view> word, std::span<const std::string_view> preceding) {
    if (word.empty() || !isEr(word.back()))
        return false;
    std::vector<std::string> judged;
    if (word.size() == 1) {
        if (preceding.empty())
            return false;
        judged.assign(preceding.end() -
                          static_cast<std::ptrdiff_t>(std::min<std::size_t>(2, preceding.size())),
                      preceding.end());
    }
    judged.insert(judged.end(), word.begin(), word.end());
    for (std::string &character : judged)
        if (UnicodeUtf8::canonicallyEqual(character, "兒"))
            character = "儿";
    const std::string text = joinedLast(judged, judged.size());
    if (mustErhua().contains(text))
        return true;
    return !notErhua().contains(text) && !notErhua().contains(joinedLast(judged, 2)) &&
           !notErhua().contains(joinedLast(judged, 3));
}

void merge(std::vector<MandarinPinyinNormalizer::Syllable> &syllables) {
    if (syllables.size() < 2)
        return;
    std::size_t a = syllables.size() - 1;
    while (a >= 1) {
        MandarinPinyinNormalizer::Syllable &cur = syllables[a];
        MandarinPinyinNormalizer::Syllable &prev = syllables[a - 1];
        if (cur.base == "er" && cur.isErhuaSuffix && !prev.base.empty() && prev.base != "er") {
            prev.erhua = true;
            syllables.erase(syllables.begin() + static_cast<std::ptrdiff_t>(a));
            if (a < 2)
                break;
            a -= 2;
        } else {
            --a;
        }
    }
}

} // namespace DuzezorEduzu::MandarinErhua
