#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace DuzezorEduzu {

namespace japanese_lattice {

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

// The nodes that end at each byte offset, in the order they were made: linked cells in one pool, since
// a blank hands the whole list before it on and a node then stands in two lists.
//
// A list is read only while the text is at its offset (and the last one at the end), and a blank adds
// no words there. So the list before a blank, never read again, is linked onto the list after it rather
// than copied: a run of blanks after many nodes costs one link per blank, not one cell per node.
class EndingLists {
public:
    explicit EndingLists(std::size_t offsets) : first_(offsets, none), last_(offsets, none) {}

    bool empty(std::size_t at) const { return first_[at] == none; }
    void add(std::size_t at, std::size_t node) {
        const auto cell = static_cast<uint32_t>(cells_.size());
        cells_.push_back({node, none});
        if (first_[at] == none)
            first_[at] = cell;
        else
            cells_[last_[at]].next = cell;
        last_[at] = cell;
    }
    // The whole list at `from`, in order, after the list at `to`; the list at `from` is not read again.
    void handOn(std::size_t from, std::size_t to) {
        if (first_[from] == none)
            return;
        if (first_[to] == none)
            first_[to] = first_[from];
        else
            cells_[last_[to]].next = first_[from];
        last_[to] = last_[from];
    }
    template <typename F> void forEach(std::size_t at, F &&f) const {
        for (uint32_t cell = first_[at]; cell != none; cell = cells_[cell].next)
            f(cells_[cell].node);
    }
    void reserve(std::size_t cells) { cells_.reserve(cells); }

private:
    static constexpr uint32_t none = UINT32_MAX;
    struct Cell {
        std::size_t node;
        uint32_t next;
    };
    std::vector<uint32_t> first_, last_;
    std::vector<Cell> cells_;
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
    nodes.reserve(2 * scalars.size() + 1);
    EndingLists endingAt(text.size() + 1);
    endingAt.reserve(2 * scalars.size() + 1);
    endingAt.add(0, 0);

    // The unknown lexicon's records per category, looked up once per tokenize.
    std::array<std::optional<std::vector<JapaneseMecabDictionary::Entry>>, 256> unknownEntries;
    // The last group run found for each category: scalars from inside it up to its end share its end. One
    // per category, since a character of several categories can start runs of each in turn, and a run
    // found again from every such character made alternating text take time growing with its square.
    struct GroupRun {
        std::size_t endIndex = 0;
        std::size_t bytesEnd = 0;
    };
    std::array<GroupRun, 18> groupRuns{};

    std::vector<JapaneseMecabDictionary::PrefixMatch> matches;
    std::vector<JapaneseMecabDictionary::Entry> known;
    std::vector<std::size_t> lengths;
    for (std::size_t si = 0; si < scalars.size(); ++si) {
        const ScalarAt &here = scalars[si];
        const std::size_t w = here.offset;
        if (endingAt.empty(w))
            continue;
        if (UnicodeUtf8::isWhiteSpace(here.value)) {
            // Blanks are no words: the words on either side connect as if it were not there.
            endingAt.handOn(w, w + here.length);
            continue;
        }

        const JapaneseMecabDictionary::CharInfo info = here.info;
        const uint32_t d = info.defaultCategory();
        // A node for the cheapest way into the candidate from a node ending at w, if any.
        auto addNode = [&](int64_t byteLength, uint32_t leftID, uint32_t rightID, int64_t cost,
                           int64_t featureOffset, bool isUnknown) {
            const std::size_t end = w + static_cast<std::size_t>(byteLength);
            int64_t best = std::numeric_limits<int64_t>::max();
            int64_t bestIndex = -1;
            endingAt.forEach(w, [&](std::size_t q) {
                const Node &previous = nodes[q];
                const int64_t total = previous.cost + cost + conn(previous.rightID, leftID);
                if (total < best) { // the first of equal totals stays
                    best = total;
                    bestIndex = static_cast<int64_t>(q);
                }
            });
            if (bestIndex < 0)
                return;
            Node node;
            node.start = w;
            node.end = end;
            node.cost = best;
            node.rightID = rightID;
            node.featureOffset = featureOffset;
            node.isUnknown = isUnknown;
            node.charType = static_cast<int>(d);
            node.previous = bestIndex;
            endingAt.add(end, nodes.size());
            nodes.push_back(node);
        };

        matches.clear();
        known.clear();
        dict.system().appendPrefixMatches(text, w, matches);
        dict.system().appendEntries(matches, known);
        for (const auto &entry : known)
            addNode(entry.byteLength, entry.leftID, entry.rightID, entry.cost, entry.featureOffset, false);

        if (known.empty() || info.invoke()) {
            const uint32_t mask = (d < 32 ? (1u << d) : 0u) & 0x3FFFF;
            lengths.clear();
            if (info.group()) {
                // A non-zero mask is the one bit of a category below 18.
                GroupRun unmasked{si, w};
                GroupRun &run = mask == 0 ? unmasked : groupRuns[static_cast<std::size_t>(d)];
                if (mask != 0 && si >= run.endIndex) {
                    run.endIndex = si;
                    while (run.endIndex < scalars.size() &&
                           (scalars[run.endIndex].info.categorySet() & mask) != 0)
                        ++run.endIndex;
                    run.bytesEnd = run.endIndex < scalars.size() ? scalars[run.endIndex].offset : text.size();
                }
                if (run.bytesEnd > w)
                    lengths.push_back(run.bytesEnd - w);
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
                    addNode(static_cast<int64_t>(length), entry.leftID, entry.rightID, entry.cost,
                            entry.featureOffset, true);
        }
    }

    int64_t best = std::numeric_limits<int64_t>::max();
    int64_t last = -1;
    endingAt.forEach(text.size(), [&](std::size_t q) {
        if (q == 0)
            return;
        const Node &node = nodes[q];
        const int64_t tail = node.rightID < leftSize && rightSize > 0 ? dict.matrixCost(node.rightID, 0) : 0;
        if (node.cost + tail < best) {
            best = node.cost + tail;
            last = static_cast<int64_t>(q);
        }
    });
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
