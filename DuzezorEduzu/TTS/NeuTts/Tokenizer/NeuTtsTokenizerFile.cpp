#include "DuzezorEduzu/TTS/NeuTts/Tokenizer/NeuTtsTokenizerFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

namespace {

using NeuTtsFileJson = nlohmann::json;

bool neuTtsFileArrayOfObjects(const NeuTtsFileJson &value) {
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [](const NeuTtsFileJson &item) { return item.is_object(); });
}

// The "Regex" of a "Split" pre-tokenizer.
std::optional<std::string> neuTtsFilePatternOf(const NeuTtsFileJson &preTokenizer) {
    const auto type = preTokenizer.find("type");
    if (type == preTokenizer.end() || !type->is_string() || type->get_ref<const std::string &>() != "Split")
        return std::nullopt;
    const auto pattern = preTokenizer.find("pattern");
    if (pattern == preTokenizer.end() || !pattern->is_object())
        return std::nullopt;
    const auto regex = pattern->find("Regex");
    if (regex == pattern->end() || !regex->is_string())
        return std::nullopt;
    return regex->get<std::string>();
}

// The pre-tokenizer itself, else the first member of its sequence that gives a pattern.
std::optional<std::string> neuTtsFileSplitPattern(const NeuTtsFileJson &preTokenizer) {
    if (!preTokenizer.is_object())
        return std::nullopt;
    if (auto pattern = neuTtsFilePatternOf(preTokenizer))
        return pattern;
    const auto members = preTokenizer.find("pretokenizers");
    if (members == preTokenizer.end() || !neuTtsFileArrayOfObjects(*members))
        return std::nullopt;
    for (const auto &member : *members)
        if (auto pattern = neuTtsFilePatternOf(member))
            return pattern;
    return std::nullopt;
}

// The parser's events, taken where the file's members are: the vocabulary, the merges and the added
// tokens go straight into their tables; the small pre-tokenizer is kept as a document; the rest is
// passed over.
class NeuTtsTokenizerEvents {
public:
    explicit NeuTtsTokenizerEvents(NeuTtsTokenizerFile &file) : file_(file) {}

    // The document of the pre-tokenizer (null when there is none).
    const NeuTtsFileJson &preTokenizer() const { return preTokenizer_; }

    bool null() { return scalar(NeuTtsFileJson(nullptr), std::nullopt, nullptr); }
    bool boolean(bool value) { return scalar(NeuTtsFileJson(value), std::nullopt, nullptr); }
    bool number_integer(int64_t value) { return scalar(NeuTtsFileJson(value), value, nullptr); }
    bool number_unsigned(uint64_t value) {
        const auto id =
            value <= static_cast<uint64_t>(INT64_MAX) ? std::optional<int64_t>(value) : std::nullopt;
        return scalar(NeuTtsFileJson(value), id, nullptr);
    }
    bool number_float(double value, const std::string &) {
        return scalar(NeuTtsFileJson(value), std::nullopt, nullptr);
    }
    bool string(std::string &value) { return scalar(NeuTtsFileJson(), std::nullopt, &value); }
    bool binary(NeuTtsFileJson::binary_t &) { return true; }
    bool start_object(std::size_t) { return start(true); }
    bool start_array(std::size_t) { return start(false); }
    bool end_object() { return end(); }
    bool end_array() { return end(); }

    bool key(std::string &name) {
        if (capturing_) {
            captureKey_ = name;
            return true;
        }
        Frame &top = frames_.back();
        top.key = std::move(name);
        // A member given again replaces what the earlier one gave.
        if (top.role == Role::root) {
            if (top.key == "model") {
                file_.hasVocab = file_.hasMerges = false;
                file_.vocab.clear();
                file_.mergeRank.clear();
            } else if (top.key == "added_tokens") {
                file_.addedTokens.clear();
            } else if (top.key == "pre_tokenizer") {
                preTokenizer_ = nullptr;
            }
        } else if (top.role == Role::model) {
            if (top.key == "vocab") {
                file_.hasVocab = false;
                file_.vocab.clear();
            } else if (top.key == "merges") {
                file_.hasMerges = false;
                file_.mergeRank.clear();
            }
        }
        return true;
    }

    template <typename Error> bool parse_error(std::size_t, const std::string &, const Error &error) {
        throw error;
    }

private:
    enum class Role { root, model, vocab, merges, mergePair, added, addedToken, other };

    struct Frame {
        explicit Frame(Role r) : role(r) {}
        Role role;
        std::string key; // of the member being read, in an object
        // A merge given as a pair.
        int count = 0;
        bool strings = true;
        std::string parts[2];
        // An added token.
        std::optional<std::string> content;
        std::optional<int64_t> id;
    };

    // `id` is the value when it is a whole number an id can be; `text` the value when it is a string.
    bool scalar(NeuTtsFileJson value, std::optional<int64_t> id, std::string *text) {
        if (capturing_) {
            captureValue(text ? NeuTtsFileJson(std::move(*text)) : std::move(value));
            return true;
        }
        if (frames_.empty())
            return true; // the root is no object
        Frame &top = frames_.back();
        switch (top.role) {
        case Role::vocab:
            if (id)
                file_.vocab.insert_or_assign(std::move(top.key), *id);
            else
                file_.vocab.erase(top.key);
            break;
        case Role::merges:
            if (text)
                file_.mergeRank[*text] = mergePosition_;
            ++mergePosition_;
            break;
        case Role::mergePair:
            if (!text)
                top.strings = false;
            else if (top.count < 2)
                top.parts[top.count] = std::move(*text);
            ++top.count;
            break;
        case Role::added:
            addedObjects_ = false;
            break;
        case Role::addedToken:
            if (top.key == "content")
                top.content = text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
            else if (top.key == "id")
                top.id = id;
            break;
        default:
            break;
        }
        return true;
    }

    // A container begins: what it is depends on where it stands.
    bool start(bool object) {
        if (capturing_) {
            captureStart(object);
            return true;
        }
        if (frames_.empty()) {
            file_.rootIsObject = object;
            frames_.emplace_back(object ? Role::root : Role::other);
            return true;
        }
        Frame &top = frames_.back();
        Role role = Role::other;
        switch (top.role) {
        case Role::root:
            if (object && top.key == "model") {
                role = Role::model;
            } else if (!object && top.key == "added_tokens") {
                role = Role::added;
                addedObjects_ = true;
                pendingAdded_.clear();
            } else if (top.key == "pre_tokenizer") {
                capturing_ = true;
                captureStart(object);
                return true;
            }
            break;
        case Role::model:
            if (object && top.key == "vocab") {
                role = Role::vocab;
                file_.hasVocab = true;
            } else if (!object && top.key == "merges") {
                role = Role::merges;
                file_.hasMerges = true;
                mergePosition_ = 0;
            }
            break;
        case Role::vocab:
            file_.vocab.erase(top.key);
            break;
        case Role::merges:
            if (!object)
                role = Role::mergePair;
            else
                ++mergePosition_;
            break;
        case Role::mergePair:
            top.strings = false;
            ++top.count;
            break;
        case Role::added:
            if (object)
                role = Role::addedToken;
            else
                addedObjects_ = false;
            break;
        case Role::addedToken:
            if (top.key == "content")
                top.content.reset();
            else if (top.key == "id")
                top.id.reset();
            break;
        default:
            break;
        }
        frames_.emplace_back(role);
        return true;
    }

    bool end() {
        if (capturing_) {
            captureStack_.pop_back();
            capturing_ = !captureStack_.empty();
            return true;
        }
        Frame done = std::move(frames_.back());
        frames_.pop_back();
        switch (done.role) {
        case Role::mergePair:
            if (done.count == 2 && done.strings)
                file_.mergeRank[done.parts[0] + " " + done.parts[1]] = mergePosition_;
            ++mergePosition_;
            break;
        case Role::addedToken:
            if (done.content && done.id)
                pendingAdded_.emplace_back(std::move(*done.content), *done.id);
            break;
        case Role::added:
            // Taken only when every element is an object.
            if (addedObjects_)
                for (auto &[content, id] : pendingAdded_)
                    file_.addedTokens[std::move(content)] = id;
            pendingAdded_.clear();
            break;
        default:
            break;
        }
        return true;
    }

    NeuTtsFileJson *captureValue(NeuTtsFileJson value) {
        if (captureStack_.empty()) {
            preTokenizer_ = std::move(value);
            return &preTokenizer_;
        }
        NeuTtsFileJson &parent = *captureStack_.back();
        if (parent.is_object())
            return &(parent[captureKey_] = std::move(value));
        parent.push_back(std::move(value));
        return &parent.back();
    }

    void captureStart(bool object) {
        captureStack_.push_back(captureValue(object ? NeuTtsFileJson::object() : NeuTtsFileJson::array()));
    }

    NeuTtsTokenizerFile &file_;
    std::vector<Frame> frames_;
    int64_t mergePosition_ = 0;
    bool addedObjects_ = true;
    std::vector<std::pair<std::string, int64_t>> pendingAdded_;
    bool capturing_ = false;
    std::vector<NeuTtsFileJson *> captureStack_;
    std::string captureKey_;
    NeuTtsFileJson preTokenizer_;
};

} // namespace

NeuTtsTokenizerFile NeuTtsTokenizerFile::read(std::string_view text) {
    NeuTtsTokenizerFile file;
    NeuTtsTokenizerEvents events(file);
    NeuTtsFileJson::sax_parse(text, &events);
    file.splitPattern = neuTtsFileSplitPattern(events.preTokenizer());
    return file;
}

} // namespace DuzezorEduzu
