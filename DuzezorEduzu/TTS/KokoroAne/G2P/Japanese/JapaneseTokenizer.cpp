#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace DuzezorEduzu {

namespace japanese_lattice {

struct Candidate {
    int64_t byteLength = 0;
    uint32_t leftID = 0;
    uint32_t rightID = 0;
    int64_t cost = 0;
    int64_t featureOffset = 0;
    bool isUnknown = false;
};

struct Node {
    std::size_t start = 0;
    std::size_t end = 0;
    int64_t cost = 0;
    uint32_t rightID = 0;
    int64_t featureOffset = -1;
    bool isUnknown = false;
    int charType = 0;
    int64_t previous = -1;
};

// One scalar of the text: where it starts, its byte length and its character information.
struct ScalarAt {
    std::size_t offset = 0;
    std::size_t length = 0;
    char32_t value = 0;
    JapaneseMecabDictionary::CharInfo info;
};

} // namespace japanese_lattice

using namespace japanese_lattice;

JapaneseTokenizer::JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary)
    : dictionary_(std::move(dictionary)) {}

std::vector<JapaneseTokenizer::Word> JapaneseTokenizer::tokenize(std::string_view text) const {
    const JapaneseMecabDictionary &dict = *dictionary_;
    if (text.empty())
        return {};

    std::vector<ScalarAt> scalars;
    scalars.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        ScalarAt s;
        s.offset = offset;
        s.value = UnicodeUtf8::nextScalar(text, offset);
        s.length = offset - s.offset;
        s.info = dict.charInfo(s.value);
        scalars.push_back(s);
    }

    const uint32_t leftSize = dict.leftSize();
    const uint32_t rightSize = dict.rightSize();
    auto conn = [&](uint32_t a, uint32_t b) -> int64_t {
        return a < leftSize && b < rightSize ? dict.matrixCost(a, b) : 0;
    };

    std::vector<Node> nodes(1); // the start node
    std::vector<std::vector<int64_t>> endingAt(text.size() + 1);
    endingAt[0].push_back(0);

    // The unknown lexicon's records per category, looked up once per tokenize.
    std::array<std::optional<std::vector<JapaneseMecabDictionary::Entry>>, 256> unknownEntries;
    // The last group run found: scalars from inside it up to its end share its mask.
    uint32_t runMask = 0;
    std::size_t runEndIndex = 0;
    std::size_t runBytesEnd = 0;

    std::vector<Candidate> candidates;
    std::vector<std::size_t> lengths;
    for (std::size_t si = 0; si < scalars.size(); ++si) {
        const ScalarAt &here = scalars[si];
        const std::size_t w = here.offset;
        if (endingAt[w].empty())
            continue;
        if (UnicodeUtf8::isWhiteSpace(here.value)) {
            // Blanks are no words: the words on either side connect as if it were not there.
            std::vector<int64_t> &next = endingAt[w + here.length];
            next.insert(next.end(), endingAt[w].begin(), endingAt[w].end());
            continue;
        }

        candidates.clear();
        for (const auto &entry : dict.system().entries(text, w))
            candidates.push_back({entry.byteLength, entry.leftID, entry.rightID, entry.cost, entry.featureOffset, false});

        const JapaneseMecabDictionary::CharInfo info = here.info;
        const uint32_t d = info.defaultCategory();
        if (candidates.empty() || info.invoke()) {
            const uint32_t mask = (d < 32 ? (1u << d) : 0u) & 0x3FFFF;
            lengths.clear();
            if (info.group()) {
                if (mask == 0 || mask != runMask || si >= runEndIndex) {
                    runMask = mask;
                    runEndIndex = si;
                    while (runEndIndex < scalars.size() && (scalars[runEndIndex].info.categorySet() & mask) != 0)
                        ++runEndIndex;
                    runBytesEnd = runEndIndex < scalars.size() ? scalars[runEndIndex].offset : text.size();
                }
                if (runBytesEnd > w)
                    lengths.push_back(runBytesEnd - w);
            }
            if (const uint32_t k = info.length(); k != 0) {
                std::size_t sum = 0;
                for (std::size_t j = si; j < scalars.size() && j < si + k; ++j) {
                    if ((scalars[j].info.categorySet() & mask) == 0)
                        break;
                    sum += scalars[j].length;
                    if (std::find(lengths.begin(), lengths.end(), sum) == lengths.end()) // a set of lengths
                        lengths.push_back(sum);
                }
            }
            if (lengths.empty())
                lengths.push_back(here.length);

            auto &records = unknownEntries[d];
            if (!records) {
                const auto &names = dict.categoryNames();
                records = dict.unknown().entriesForExactKey(d < names.size() ? std::string_view(names[d])
                                                                              : std::string_view("DEFAULT"));
            }
            for (std::size_t length : lengths)
                for (const auto &entry : *records)
                    candidates.push_back({static_cast<int64_t>(length), entry.leftID, entry.rightID, entry.cost,
                                          entry.featureOffset, true});
        }

        for (const Candidate &candidate : candidates) {
            const std::size_t end = w + static_cast<std::size_t>(candidate.byteLength);
            int64_t best = std::numeric_limits<int64_t>::max();
            int64_t bestIndex = -1;
            for (int64_t q : endingAt[w]) {
                const Node &previous = nodes[static_cast<std::size_t>(q)];
                const int64_t total = previous.cost + candidate.cost + conn(previous.rightID, candidate.leftID);
                if (total < best) { // the first of equal totals stays
                    best = total;
                    bestIndex = q;
                }
            }
            if (bestIndex < 0)
                continue;
            Node node;
            node.start = w;
            node.end = end;
            node.cost = best;
            node.rightID = candidate.rightID;
            node.featureOffset = candidate.featureOffset;
            node.isUnknown = candidate.isUnknown;
            node.charType = static_cast<int>(d);
            node.previous = bestIndex;
            endingAt[end].push_back(static_cast<int64_t>(nodes.size()));
            nodes.push_back(node);
        }
    }

    int64_t best = std::numeric_limits<int64_t>::max();
    int64_t last = -1;
    for (int64_t q : endingAt[text.size()]) {
        if (q == 0)
            continue;
        const Node &node = nodes[static_cast<std::size_t>(q)];
        const int64_t tail = node.rightID < leftSize && rightSize > 0 ? dict.matrixCost(node.rightID, 0) : 0;
        if (node.cost + tail < best) {
            best = node.cost + tail;
            last = q;
        }
    }
    if (last < 0)
        return {};

    std::vector<int64_t> path;
    for (int64_t q = last; q > 0; q = nodes[static_cast<std::size_t>(q)].previous)
        path.push_back(q);
    std::vector<Word> words;
    words.reserve(path.size());
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const Node &node = nodes[static_cast<std::size_t>(*it)];
        Word word;
        word.surface = UnicodeUtf8::replacingInvalidUtf8(text.substr(node.start, node.end - node.start));
        if (!node.isUnknown) {
            auto feature = dict.system().feature(node.featureOffset);
            word.pron = std::move(feature.second);
            word.kana = std::move(feature.third);
        }
        word.charType = node.charType;
        word.isUnknown = node.isUnknown;
        words.push_back(std::move(word));
    }
    return words;
}

} // namespace DuzezorEduzu
