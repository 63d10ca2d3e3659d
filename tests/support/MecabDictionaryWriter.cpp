#include "MecabDictionaryWriter.h"

#include <algorithm>
#include <fstream>
#include <tuple>
#include <stdexcept>

namespace test_support {

namespace {

void putU32(std::string &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putU16(std::string &out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

// A double array in MeCab's layout: from a node of base b, code c (0 ends a key, byte x is x + 1)
// leads to unit b + c, whose check is b. Every node gets its own base.
class DoubleArrayBuilder {
public:
    struct Unit {
        int32_t base = 0;
        uint32_t check = 0;
    };

    std::vector<Unit> build(const std::vector<std::pair<std::string, uint32_t>> &sortedKeys) {
        units_.assign(1, Unit{});
        used_.assign(1, true);
        keys_ = &sortedKeys;
        if (!sortedKeys.empty())
            units_[0].base = place(0, sortedKeys.size(), 0);
        return units_;
    }

private:
    int32_t place(std::size_t begin, std::size_t end, std::size_t depth) {
        const auto &keys = *keys_;
        // Children codes, in order, with the key range under each.
        std::vector<std::tuple<uint32_t, std::size_t, std::size_t>> children;
        for (std::size_t i = begin; i < end;) {
            const std::string &key = keys[i].first;
            const uint32_t code = depth < key.size() ? static_cast<uint8_t>(key[depth]) + 1u : 0u;
            std::size_t j = i + 1;
            while (j < end) {
                const std::string &other = keys[j].first;
                const uint32_t otherCode = depth < other.size() ? static_cast<uint8_t>(other[depth]) + 1u : 0u;
                if (otherCode != code)
                    break;
                ++j;
            }
            children.emplace_back(code, i, j);
            i = j;
        }
        // Try only bases that put the first child on a free unit; taken units are skipped cheaply.
        const std::size_t firstCode = std::get<0>(children.front());
        int32_t base = 0;
        for (std::size_t at = std::max(firstFree_, firstCode + 1);; ++at) {
            if (at < used_.size() && used_[at])
                continue;
            base = static_cast<int32_t>(at - firstCode);
            if (static_cast<std::size_t>(base) < isBase_.size() && isBase_[static_cast<std::size_t>(base)])
                continue;
            bool fits = true;
            for (const auto &child : children) {
                const std::size_t slot = static_cast<std::size_t>(base) + std::get<0>(child);
                if (slot < used_.size() && used_[slot]) {
                    fits = false;
                    break;
                }
            }
            if (fits)
                break;
        }
        if (static_cast<std::size_t>(base) >= isBase_.size())
            isBase_.resize(static_cast<std::size_t>(base) + 1, false);
        isBase_[static_cast<std::size_t>(base)] = true;
        for (const auto &child : children) {
            const std::size_t at = static_cast<std::size_t>(base) + std::get<0>(child);
            if (at >= units_.size()) {
                units_.resize(at + 1);
                used_.resize(at + 1, false);
            }
            used_[at] = true;
            units_[at].check = static_cast<uint32_t>(base);
        }
        while (firstFree_ < used_.size() && used_[firstFree_])
            ++firstFree_;
        for (const auto &[code, childBegin, childEnd] : children) {
            const std::size_t at = static_cast<std::size_t>(base) + code;
            if (code == 0)
                units_[at].base = -static_cast<int32_t>(keys[childBegin].second) - 1;
            else
                units_[at].base = place(childBegin, childEnd, depth + 1);
        }
        return base;
    }

    const std::vector<std::pair<std::string, uint32_t>> *keys_ = nullptr;
    std::vector<Unit> units_;
    std::vector<bool> used_;
    std::vector<bool> isBase_;
    std::size_t firstFree_ = 1;
};

} // namespace

std::string mecabLexiconBytes(const std::vector<MecabKey> &keys, uint16_t leftSize, uint16_t rightSize,
                              uint32_t version) {
    std::vector<MecabKey> sorted = keys;
    std::sort(sorted.begin(), sorted.end(), [](const MecabKey &a, const MecabKey &b) { return a.key < b.key; });
    std::string tokens, features;
    std::vector<std::pair<std::string, uint32_t>> values;
    uint32_t recordIndex = 0;
    for (const MecabKey &key : sorted) {
        if (key.key.empty())
            throw std::invalid_argument("MeCab keys must not be empty");
        const uint32_t value = key.valueOverride.value_or(recordIndex << 8 | static_cast<uint32_t>(key.records.size()));
        values.emplace_back(key.key, value);
        for (const MecabRecord &record : key.records) {
            putU16(tokens, record.leftID);
            putU16(tokens, record.rightID);
            putU16(tokens, 0);
            putU16(tokens, static_cast<uint16_t>(record.cost));
            putU32(tokens, static_cast<uint32_t>(features.size()));
            putU32(tokens, 0);
            features += record.feature;
            features.push_back('\0');
            ++recordIndex;
        }
    }
    const auto units = DoubleArrayBuilder().build(values);
    std::string darts;
    for (const auto &unit : units) {
        putU32(darts, static_cast<uint32_t>(unit.base));
        putU32(darts, unit.check);
    }
    std::string out;
    putU32(out, 0xE1172181); // magic, not read
    putU32(out, version);
    putU32(out, 0);
    putU32(out, recordIndex);
    putU32(out, leftSize);
    putU32(out, rightSize);
    putU32(out, static_cast<uint32_t>(darts.size()));
    putU32(out, static_cast<uint32_t>(tokens.size()));
    putU32(out, static_cast<uint32_t>(features.size()));
    putU32(out, 0);
    std::string charset = "UTF-8";
    charset.resize(32, '\0');
    out += charset;
    return out + darts + tokens + features;
}

uint32_t mecabCharInfo(uint32_t categorySet, uint32_t defaultCategory, uint32_t length, bool group, bool invoke) {
    return (categorySet & 0x3FFFF) | (defaultCategory & 0xFF) << 18 | (length & 0xF) << 26 |
           static_cast<uint32_t>(group) << 30 | static_cast<uint32_t>(invoke) << 31;
}

std::string mecabCharBinBytes(const std::vector<std::string> &categoryNames,
                              const std::map<char32_t, uint32_t> &infos, uint32_t fallback) {
    std::string out;
    putU32(out, static_cast<uint32_t>(categoryNames.size()));
    for (const std::string &name : categoryNames) {
        std::string field = name.substr(0, 32);
        field.resize(32, '\0');
        out += field;
    }
    for (char32_t c = 0; c < 0xFFFF; ++c) {
        const auto found = infos.find(c);
        putU32(out, found == infos.end() ? fallback : found->second);
    }
    return out;
}

std::string mecabMatrixBytes(uint16_t leftSize, uint16_t rightSize, const std::vector<int16_t> &costs) {
    std::string out;
    putU16(out, leftSize);
    putU16(out, rightSize);
    const std::size_t count = std::size_t(leftSize) * rightSize;
    for (std::size_t i = 0; i < count; ++i)
        putU16(out, static_cast<uint16_t>(i < costs.size() ? costs[i] : 0));
    return out;
}

const std::vector<std::string> &mecabCategoryNames() {
    static const std::vector<std::string> names = {"DEFAULT", "SPACE", "ALPHA", "SYMBOL",
                                                   "NUMERIC", "KANJI", "HIRAGANA", "KATAKANA"};
    return names;
}

std::map<char32_t, uint32_t> mecabJapaneseCharInfos() {
    std::map<char32_t, uint32_t> infos;
    auto range = [&](char32_t first, char32_t last, uint32_t category, uint32_t length, bool group, bool invoke) {
        for (char32_t c = first; c <= last; ++c)
            infos[c] = mecabCharInfo(1u << category, category, length, group, invoke);
    };
    range(U'\t', U'\r', mecabSpace, 0, true, false);
    range(U' ', U' ', mecabSpace, 0, true, false);
    range(U'!', U'/', mecabSymbol, 0, true, true);
    range(U':', U'@', mecabSymbol, 0, true, true);
    range(U'0', U'9', mecabNumeric, 0, true, true);
    range(U'A', U'Z', mecabAlpha, 0, true, true);
    range(U'a', U'z', mecabAlpha, 0, true, true);
    range(0x3000, 0x3000, mecabSpace, 0, true, false);
    range(0x3001, 0x303F, mecabSymbol, 0, true, true);
    range(0x3041, 0x309F, mecabHiragana, 2, true, false);
    range(0x30A1, 0x30FF, mecabKatakana, 2, true, true);
    range(0x30FB, 0x30FB, mecabSymbol, 0, true, true);
    range(0x4E00, 0x9FFF, mecabKanji, 2, false, false);
    range(0xFF01, 0xFF0F, mecabSymbol, 0, true, true);
    range(0xFF1A, 0xFF20, mecabSymbol, 0, true, true);
    range(0xFF5B, 0xFF65, mecabSymbol, 0, true, true);
    return infos;
}

std::vector<MecabKey> mecabUnknownKeys(int16_t cost) {
    std::vector<MecabKey> keys;
    for (const std::string &name : mecabCategoryNames())
        keys.push_back({name, {{0, 0, cost, "名詞,*,*"}}, std::nullopt});
    return keys;
}

void writeMecabFile(const std::filesystem::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace test_support
