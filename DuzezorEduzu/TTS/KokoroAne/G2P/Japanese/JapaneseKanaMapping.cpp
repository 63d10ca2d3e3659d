// Kana to phonemes for one reading word: the kana table, digraphs, the small tsu, the moraic nasal,
// the long-vowel mark and iteration marks.
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

#include <algorithm>
#include <array>

namespace DuzezorEduzu::JapaneseCutlet {

const std::unordered_map<std::string_view, std::string_view> &kanaTable() {
    static const std::unordered_map<std::string_view, std::string_view> table = {
        // Single kana (88) and the two combining sound marks.
        {"ぁ", "a"}, {"あ", "a"}, {"ぃ", "i"}, {"い", "i"}, {"ぅ", "ɯ"}, {"う", "ɯ"}, {"ぇ", "e"}, {"え", "e"},
        {"ぉ", "o"}, {"お", "o"}, {"か", "ka"}, {"が", "ɡa"}, {"き", "kʲi"}, {"ぎ", "ɡʲi"}, {"く", "kɯ"},
        {"ぐ", "ɡɯ"}, {"け", "ke"}, {"げ", "ɡe"}, {"こ", "ko"}, {"ご", "ɡo"}, {"さ", "sa"}, {"ざ", "ʣa"},
        {"し", "ɕi"}, {"じ", "ʥi"}, {"す", "sɨ"}, {"ず", "zɨ"}, {"せ", "se"}, {"ぜ", "ʣe"}, {"そ", "so"},
        {"ぞ", "ʣo"}, {"た", "ta"}, {"だ", "da"}, {"ち", "ʨi"}, {"ぢ", "ʥi"}, {"つ", "ʦɨ"}, {"づ", "zɨ"},
        {"て", "te"}, {"で", "de"}, {"と", "to"}, {"ど", "do"}, {"な", "na"}, {"に", "ɲi"}, {"ぬ", "nɯ"},
        {"ね", "ne"}, {"の", "no"}, {"は", "ha"}, {"ば", "ba"}, {"ぱ", "pa"}, {"ひ", "çi"}, {"び", "bʲi"},
        {"ぴ", "pʲi"}, {"ふ", "ɸɯ"}, {"ぶ", "bɯ"}, {"ぷ", "pɯ"}, {"へ", "he"}, {"べ", "be"}, {"ぺ", "pe"},
        {"ほ", "ho"}, {"ぼ", "bo"}, {"ぽ", "po"}, {"ま", "ma"}, {"み", "mʲi"}, {"む", "mɯ"}, {"め", "me"},
        {"も", "mo"}, {"ゃ", "ja"}, {"や", "ja"}, {"ゅ", "jɯ"}, {"ゆ", "jɯ"}, {"ょ", "jo"}, {"よ", "jo"},
        {"ら", "ɾa"}, {"り", "ɾʲi"}, {"る", "ɾɯ"}, {"れ", "ɾe"}, {"ろ", "ɾo"}, {"ゎ", "βa"}, {"わ", "βa"},
        {"ゐ", "i"}, {"ゑ", "e"}, {"を", "o"}, {"ゔ", "vɯ"}, {"ゕ", "ka"}, {"ゖ", "ke"}, {"ヷ", "va"},
        {"ヸ", "vʲi"}, {"ヹ", "ve"}, {"ヺ", "vo"}, {"\u3099", ""}, {"\u309A", ""},
        // Pairs (76).
        {"いぇ", "je"}, {"うぃ", "βi"}, {"うぇ", "βe"}, {"うぉ", "βo"}, {"きぇ", "kʲe"}, {"きゃ", "kʲa"},
        {"きゅ", "kʲɨ"}, {"きょ", "kʲo"}, {"ぎゃ", "ɡʲa"}, {"ぎゅ", "ɡʲɨ"}, {"ぎょ", "ɡʲo"}, {"くぁ", "kᵝa"},
        {"くぃ", "kᵝi"}, {"くぇ", "kᵝe"}, {"くぉ", "kᵝo"}, {"ぐぁ", "ɡᵝa"}, {"ぐぃ", "ɡᵝi"}, {"ぐぇ", "ɡᵝe"},
        {"ぐぉ", "ɡᵝo"}, {"しぇ", "ɕe"}, {"しゃ", "ɕa"}, {"しゅ", "ɕɨ"}, {"しょ", "ɕo"}, {"じぇ", "ʥe"},
        {"じゃ", "ʥa"}, {"じゅ", "ʥɨ"}, {"じょ", "ʥo"}, {"ちぇ", "ʨe"}, {"ちゃ", "ʨa"}, {"ちゅ", "ʨɨ"},
        {"ちょ", "ʨo"}, {"ぢゃ", "ʥa"}, {"ぢゅ", "ʥɨ"}, {"ぢょ", "ʥo"}, {"つぁ", "ʦa"}, {"つぃ", "ʦʲi"},
        {"つぇ", "ʦe"}, {"つぉ", "ʦo"}, {"てぃ", "tʲi"}, {"てゅ", "tʲɨ"}, {"でぃ", "dʲi"}, {"でゅ", "dʲɨ"},
        {"とぅ", "tɯ"}, {"どぅ", "dɯ"}, {"にぇ", "ɲe"}, {"にゃ", "ɲa"}, {"にゅ", "ɲɨ"}, {"にょ", "ɲo"},
        {"ひぇ", "çe"}, {"ひゃ", "ça"}, {"ひゅ", "çɨ"}, {"ひょ", "ço"}, {"びゃ", "bʲa"}, {"びゅ", "bʲɨ"},
        {"びょ", "bʲo"}, {"ぴゃ", "pʲa"}, {"ぴゅ", "pʲɨ"}, {"ぴょ", "pʲo"}, {"ふぁ", "ɸa"}, {"ふぃ", "ɸʲi"},
        {"ふぇ", "ɸe"}, {"ふぉ", "ɸo"}, {"ふゅ", "ɸʲɨ"}, {"ふょ", "ɸʲo"}, {"みゃ", "mʲa"}, {"みゅ", "mʲɨ"},
        {"みょ", "mʲo"}, {"りゃ", "ɾʲa"}, {"りゅ", "ɾʲɨ"}, {"りょ", "ɾʲo"}, {"ゔぁ", "va"}, {"ゔぃ", "vʲi"},
        {"ゔぇ", "ve"}, {"ゔぉ", "vo"}, {"ゔゅ", "bʲɨ"}, {"ゔょ", "bʲo"},
        // Punctuation (23, the middle dot included).
        {"\u3002", "."}, {"\u3001", ","}, {"\uFF1F", "?"}, {"\uFF01", "!"}, {"\u300C", "\u201C"},
        {"\u300D", "\u201D"}, {"\u300E", "\u201C"}, {"\u300F", "\u201D"}, {"\uFF1A", ":"}, {"\uFF1B", ";"},
        {"\uFF08", "("}, {"\uFF09", ")"}, {"\u300A", "("}, {"\u300B", ")"}, {"\u3010", "["}, {"\u3011", "]"},
        {"\uFF0C", ","}, {"\uFF5E", "\u2014"}, {"\u301C", "\u2014"}, {"\u2014", "\u2014"}, {"\u00AB", "\u201C"},
        {"\u00BB", "\u201D"}, {"\u30FB", " "},
    };
    return table;
}

const std::unordered_set<std::string_view> &sutegana() {
    static const std::unordered_set<std::string_view> set = {"ゃ", "ゅ", "ょ", "ぁ", "ぃ", "ぅ", "ぇ", "ぉ"};
    return set;
}

const std::unordered_set<std::string_view> &odoriji() {
    static const std::unordered_set<std::string_view> set = {"〃", "々", "ゝ", "ゞ", "ヽ"};
    return set;
}

std::optional<std::string> addDakuten(std::string_view character) {
    static const std::unordered_map<std::string_view, std::string_view> voiced = {
        {"か", "が"}, {"き", "ぎ"}, {"く", "ぐ"}, {"け", "げ"}, {"こ", "ご"}, {"さ", "ざ"}, {"し", "じ"},
        {"す", "ず"}, {"せ", "ぜ"}, {"そ", "ぞ"}, {"た", "だ"}, {"ち", "ぢ"}, {"つ", "づ"}, {"て", "で"},
        {"と", "ど"}, {"は", "ば"}, {"ひ", "び"}, {"ふ", "ぶ"}, {"へ", "べ"}, {"ほ", "ぼ"},
    };
    const auto found = voiced.find(character);
    if (found == voiced.end())
        return std::nullopt;
    return std::string(found->second);
}

namespace {

// Nearly every lookup is of kana in U+3000 to U+30FF, one scalar each: those go through arrays built
// from the tables once, everything else through the tables themselves.
int kanaBlockOffset(std::string_view character) {
    if (character.size() != 3)
        return -1;
    const auto b0 = static_cast<unsigned char>(character[0]), b1 = static_cast<unsigned char>(character[1]),
               b2 = static_cast<unsigned char>(character[2]);
    if (b0 != 0xE3 || b1 < 0x80 || b1 > 0x83 || (b2 & 0xC0) != 0x80)
        return -1;
    return (b1 - 0x80) << 6 | (b2 - 0x80);
}

bool startsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view p) { return text.starts_with(p); });
}

// The moraic nasal takes the place of articulation of the sound after it.
std::string_view nasalBefore(std::string_view following) {
    if (startsWithAny(following, {"m", "p", "b"}))
        return "m";
    if (startsWithAny(following, {"k", "ɡ"}))
        return "ŋ";
    if (startsWithAny(following, {"ɲ", "ʨ", "ʥ"}))
        return "ɲ";
    if (startsWithAny(following, {"n", "t", "d", "ɾ", "z"}))
        return "n";
    return "ɴ";
}

struct KanaIndex {
    std::array<std::optional<std::string_view>, 256> single;
    std::array<std::string_view, 256> singleWithoutLast; // the value without its last character
    std::vector<uint8_t> pair = std::vector<uint8_t>(256 * 256, 0); // 1 + index into pairValues
    std::vector<std::string_view> pairValues;
    std::array<bool, 256> endsPair{}; // the kana that end some pair: the pair table is read only for them
    std::array<bool, 256> sutegana{};
    std::array<bool, 256> odoriji{};
    // The kana that give their own value whatever stands before them, and those that may change the kana
    // before them (the small kana and the ends of pairs): most kana take the short way.
    std::array<bool, 256> ownValue{};
    std::array<bool, 256> changesPrevious{};
    std::array<std::string_view, 256> value;            // single's value, empty for none
    std::array<std::string_view, 256> nasalBeforeKana;  // the moraic nasal before each kana
};

const KanaIndex &kanaIndex() {
    static const KanaIndex index = [] {
        KanaIndex built;
        for (const auto &[key, value] : kanaTable()) {
            if (const int offset = kanaBlockOffset(key); offset >= 0) {
                built.single[static_cast<std::size_t>(offset)] = value;
                continue;
            }
            if (key.size() != 6)
                continue;
            const int first = kanaBlockOffset(key.substr(0, 3)), second = kanaBlockOffset(key.substr(3));
            if (first < 0 || second < 0)
                continue;
            built.pairValues.push_back(value);
            built.pair[static_cast<std::size_t>(first << 8 | second)] =
                static_cast<uint8_t>(built.pairValues.size());
            built.endsPair[static_cast<std::size_t>(second)] = true;
        }
        for (std::string_view small : sutegana())
            built.sutegana[static_cast<std::size_t>(kanaBlockOffset(small))] = true;
        for (std::string_view mark : odoriji())
            built.odoriji[static_cast<std::size_t>(kanaBlockOffset(mark))] = true;
        for (std::size_t offset = 0; offset < built.single.size(); ++offset) {
            built.value[offset] = built.single[offset].value_or(std::string_view());
            built.singleWithoutLast[offset] = UnicodeUtf8::droppingLastCharacters(built.value[offset], 1);
            built.nasalBeforeKana[offset] = nasalBefore(built.value[offset]);
            built.changesPrevious[offset] = built.sutegana[offset] || built.endsPair[offset];
            const char32_t kana = 0x3000 + static_cast<char32_t>(offset);
            built.ownValue[offset] = !built.changesPrevious[offset] && !built.odoriji[offset] && kana != U'ー' &&
                                     kana != U'っ' && kana != U'ん';
        }
        return built;
    }();
    return index;
}

// The table value of a text; "" for a text that is not a key.
std::string_view kanaValue(std::string_view text) {
    if (const int offset = kanaBlockOffset(text); offset >= 0)
        return kanaIndex().single[static_cast<std::size_t>(offset)].value_or(std::string_view());
    const auto &table = kanaTable();
    const auto found = table.find(text);
    return found == table.end() ? std::string_view() : found->second;
}

// The value of the pair a + b when it is a key.
std::optional<std::string_view> kanaPairValue(std::string_view a, std::string_view b) {
    const int first = kanaBlockOffset(a), second = kanaBlockOffset(b);
    if (first >= 0 && second >= 0) {
        const uint8_t at = kanaIndex().pair[static_cast<std::size_t>(first << 8 | second)];
        return at ? std::optional<std::string_view>(kanaIndex().pairValues[at - 1]) : std::nullopt;
    }
    std::string pair(a);
    pair += b;
    const auto found = kanaTable().find(pair);
    return found == kanaTable().end() ? std::nullopt : std::optional<std::string_view>(found->second);
}

// Every member of both sets is one scalar of the kana block.
bool isSutegana(std::string_view character) {
    const int offset = kanaBlockOffset(character);
    return offset >= 0 && kanaIndex().sutegana[static_cast<std::size_t>(offset)];
}
bool isOdoriji(std::string_view character) {
    const int offset = kanaBlockOffset(character);
    return offset >= 0 && kanaIndex().odoriji[static_cast<std::size_t>(offset)];
}

// singleMapping's phonemes, appended to `out`: the word loop writes each kana's phonemes in place.
void appendMapping(std::string &out, std::optional<std::string_view> previous, std::string_view current,
                   std::optional<std::string_view> next) {
    if (isOdoriji(current)) {
        // The mark repeats the sound of the kana before it, never its letter, which has no phoneme;
        // after っ or ん, which have no table value, it gives nothing.
        if (current == "ゝ" || current == "ヽ") {
            if (previous)
                out += kanaValue(*previous);
        } else if (current == "ゞ" && previous) {
            if (const auto voiced = addDakuten(*previous))
                out += kanaValue(*voiced);
        }
        return; // 〃 and 々 give nothing
    }
    if (previous)
        if (const auto digraph = kanaPairValue(*previous, current)) {
            out += *digraph; // the second half of a digraph carries it
            return;
        }
    if (next) {
        if (kanaPairValue(current, *next))
            return; // the digraph is produced at the next kana
        if (isSutegana(*next)) {
            if (current != "っ") {
                out += UnicodeUtf8::droppingLastCharacters(kanaValue(current), 1);
                out += kanaValue(*next);
            }
            return;
        }
    }
    if (isSutegana(current))
        return;
    if (current == "ー")
        out += "ː";
    else if (current == "っ")
        out += "ʔ";
    else if (current == "ん")
        out += nasalBefore(next ? kanaValue(*next) : std::string_view());
    else
        out += kanaValue(current);
}

// Whether each character of the text is one scalar of the kana block that neither extends nor joins (no
// combining sound mark): the usual reading, whose k-th character is then its bytes 3k to 3k + 2.
bool isPlainBlockKana(std::string_view text) {
    if (text.size() % 3 != 0)
        return false;
    for (std::size_t at = 0; at < text.size(); at += 3) {
        const auto b0 = static_cast<unsigned char>(text[at]), b1 = static_cast<unsigned char>(text[at + 1]),
                   b2 = static_cast<unsigned char>(text[at + 2]);
        if (b0 != 0xE3 || b1 < 0x80 || b1 > 0x83 || (b2 & 0xC0) != 0x80)
            return false;
        if (!UnicodeUtf8::isInertScalar(0x3000 + static_cast<char32_t>((b1 - 0x80) << 6 | (b2 - 0x80))))
            return false;
    }
    return true;
}

// The block offset of the kana at byte `at` of plain block kana.
int plainKanaOffset(std::string_view text, std::size_t at) {
    return (static_cast<unsigned char>(text[at + 1]) - 0x80) << 6 | (static_cast<unsigned char>(text[at + 2]) - 0x80);
}

constexpr int kanaOffsetOf(char32_t kana) {
    return static_cast<int>(kana - 0x3000);
}

// The k-th kana of plain block kana and its neighbours, by block offset (-1: none there).
struct BlockKana {
    std::size_t k = 0;
    int previous = -1;
    int current = -1;
    int next = -1;
};

// appendMapping for a kana of plain block kana, the tables read straight from the index by block offset.
// The iteration marks go through appendMapping itself.
void appendBlockMapping(std::string &out, std::string_view hira, const KanaIndex &index, const BlockKana &kana) {
    auto character = [&](std::size_t i) { return hira.substr(3 * i, 3); };
    const std::size_t k = kana.k;
    const int previous = kana.previous, current = kana.current, next = kana.next;
    auto value = [&](int offset) { return index.single[static_cast<std::size_t>(offset)].value_or(std::string_view()); };
    auto pair = [&](int first, int second) -> uint8_t {
        return index.endsPair[static_cast<std::size_t>(second)] ? index.pair[static_cast<std::size_t>(first << 8 | second)]
                                                                 : 0;
    };
    if (index.odoriji[static_cast<std::size_t>(current)]) {
        appendMapping(out, k > 0 ? std::optional(character(k - 1)) : std::nullopt, character(k),
                      next >= 0 ? std::optional(character(k + 1)) : std::nullopt);
        return;
    }
    if (previous >= 0)
        if (const uint8_t at = pair(previous, current)) {
            out += index.pairValues[at - 1];
            return;
        }
    if (next >= 0) {
        if (pair(current, next))
            return;
        if (index.sutegana[static_cast<std::size_t>(next)]) {
            if (current != kanaOffsetOf(U'っ')) {
                out += index.singleWithoutLast[static_cast<std::size_t>(current)];
                out += value(next);
            }
            return;
        }
    }
    if (index.sutegana[static_cast<std::size_t>(current)])
        return;
    if (current == kanaOffsetOf(U'ー'))
        out += "ː";
    else if (current == kanaOffsetOf(U'っ'))
        out += "ʔ";
    else if (current == kanaOffsetOf(U'ん'))
        out += next >= 0 ? index.nasalBeforeKana[static_cast<std::size_t>(next)] : nasalBefore(std::string_view());
    else
        out += value(current);
}

} // namespace

std::string singleMapping(std::optional<std::string_view> previous, std::string_view current,
                          std::optional<std::string_view> next) {
    std::string out;
    appendMapping(out, previous, current, next);
    return out;
}

std::string romajiWord(const Word &word) {
    std::string out;
    appendRomajiWord(out, word.surface, word.hira, word.charType);
    return out;
}

void appendRomajiWord(std::string &out, std::string_view surface, std::string_view hira, int charType) {
    if (std::all_of(surface.begin(), surface.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out += surface;
        return;
    }
    if (charType == 3) {
        UnicodeUtf8::forEachCharacter(surface, [&](std::string_view character) {
            const auto found = kanaTable().find(character);
            out += found == kanaTable().end() ? character : found->second;
        });
        return;
    }
    if (charType != 6)
        return;
    if (isPlainBlockKana(hira)) {
        const KanaIndex &index = kanaIndex();
        const std::size_t count = hira.size() / 3;
        BlockKana kana;
        kana.current = count > 0 ? plainKanaOffset(hira, 0) : -1;
        for (; kana.k < count; ++kana.k) {
            kana.next = kana.k + 1 < count ? plainKanaOffset(hira, 3 * (kana.k + 1)) : -1;
            if (index.ownValue[static_cast<std::size_t>(kana.current)] &&
                (kana.next < 0 || !index.changesPrevious[static_cast<std::size_t>(kana.next)]))
                out += index.value[static_cast<std::size_t>(kana.current)];
            else
                appendBlockMapping(out, hira, index, kana);
            kana.previous = kana.current;
            kana.current = kana.next;
        }
        return;
    }
    std::optional<std::string_view> previous;
    for (UnicodeUtf8::CharacterCursor h(hira); !h.atEnd(); h.advance()) {
        const std::string_view current = h.peek();
        const std::string_view following = h.peek(1);
        appendMapping(out, previous, current,
                      following.empty() ? std::nullopt : std::optional<std::string_view>(following));
        previous = current;
    }
}

} // namespace DuzezorEduzu::JapaneseCutlet
