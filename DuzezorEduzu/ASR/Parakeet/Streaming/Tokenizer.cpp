#include "DuzezorEduzu/ASR/Parakeet/Streaming/Tokenizer.h"

#include "DuzezorEduzu/ASR/Parakeet/Streaming/PlainVocabularyReader.h"
#include "DuzezorEduzu/Shared/Download/HubFileCheck.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/Shared/Text/HorizontalSpace.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace DuzezorEduzu {

namespace {

constexpr std::string_view tokenizerWordMarker = "\xE2\x96\x81"; // U+2581

struct VocabularyMember {
    std::string name;
    std::string piece;
    bool isString = true;
};

// Collects the top-level members of a JSON document in file order as it is read, without building a
// document: a vocabulary has tens of thousands of members, and an order-keeping document finds each
// new name by a linear search. A name given twice keeps its first place and takes the later value,
// as the parsed document would.
class VocabularyReader : public nlohmann::json_sax<nlohmann::json> {
public:
    std::vector<VocabularyMember> members;
    bool topIsObject = false;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t &) override { return scalar(); }
    bool binary(binary_t &) override { return scalar(); }
    bool string(string_t &value) override {
        if (depth_ == 1)
            member() = VocabularyMember{key_, std::move(value), true};
        return true;
    }
    bool start_object(std::size_t) override {
        if (depth_ == 0)
            topIsObject = true;
        return open();
    }
    bool start_array(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t &name) override {
        if (depth_ == 1)
            key_ = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error) override {
        // The same exception a plain parse throws.
        if (const auto *parse = dynamic_cast<const nlohmann::json::parse_error *>(&error))
            throw *parse;
        if (const auto *outOfRange = dynamic_cast<const nlohmann::json::out_of_range *>(&error))
            throw *outOfRange;
        throw std::runtime_error(error.what());
    }

private:
    VocabularyMember &member() {
        const auto [at, added] = positions_.try_emplace(key_, members.size());
        if (added)
            members.emplace_back();
        return members[at->second];
    }
    bool scalar() {
        if (depth_ == 1)
            member() = VocabularyMember{key_, {}, false};
        return true;
    }
    bool open() {
        if (depth_ == 1)
            member() = VocabularyMember{key_, {}, false};
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    int depth_ = 0;
    std::string key_;
    std::unordered_map<std::string, std::size_t> positions_;
};

// The members of a vocabulary file in file order; parse errors pass through, a document of the wrong
// shape throws TokenizerError.
std::vector<VocabularyMember> readVocabularyMembers(const std::string &text,
                                                    const std::filesystem::path &path) {
    VocabularyReader reader;
    nlohmann::json::sax_parse(text, &reader);
    if (!reader.topIsObject)
        throw TokenizerError("Vocabulary file " + path.string() +
                             " is not a JSON object of id: piece members");
    for (const auto &member : reader.members) {
        if (!member.isString)
            throw TokenizerError("Vocabulary file " + path.string() + " has a member \"" + member.name +
                                 "\" whose value is not a string");
    }
    return std::move(reader.members);
}

} // namespace

Tokenizer::Tokenizer(const std::filesystem::path &vocabPath) {
    const std::string text = readFileContents(vocabPath);
    // The usual file in one pass; anything else, hostile files included, through the general reader.
    if (auto plain = readPlainVocabulary(text)) {
        idToToken_ = std::move(*plain);
        return;
    }
    const std::vector<VocabularyMember> members = readVocabularyMembers(text, vocabPath);
    for (const auto &member : members) {
        if (const auto id = StringUtils::parseSignedDecimal(member.name))
            idToToken_.emplace(*id, member.piece);
    }
}

std::shared_ptr<const Tokenizer> Tokenizer::load(const std::filesystem::path &vocabPath) {
    return std::make_shared<const Tokenizer>(vocabPath);
}

HubFileCheck Tokenizer::hubFileCheck(std::shared_ptr<const Tokenizer> &read) {
    return HubFileCheck::ofFile([&read](const std::filesystem::path &file) {
        auto tokenizer = load(file);
        if (tokenizer->vocabulary().empty())
            throw TokenizerError("The vocabulary " + file.string() + " holds no token");
        read = std::move(tokenizer);
    });
}

template <typename Id> std::string Tokenizer::decodeIds(std::span<const Id> ids) const {
    std::string joined;
    for (const Id id : ids) {
        if (const auto found = idToToken_.find(static_cast<std::int64_t>(id)); found != idToToken_.end())
            joined += found->second;
    }
    std::string spaced;
    spaced.reserve(joined.size());
    for (std::size_t at = 0; at < joined.size();) {
        if (joined.compare(at, tokenizerWordMarker.size(), tokenizerWordMarker) == 0) {
            spaced += ' ';
            at += tokenizerWordMarker.size();
        } else {
            spaced += joined[at++];
        }
    }
    return std::string(trimmingHorizontalSpace(spaced));
}

std::string Tokenizer::decode(std::span<const int> ids) const {
    return decodeIds(ids);
}

std::string Tokenizer::decode(std::span<const std::int64_t> ids) const {
    return decodeIds(ids);
}

std::optional<std::string> Tokenizer::piece(std::int64_t id) const {
    if (const auto found = idToToken_.find(id); found != idToToken_.end())
        return found->second;
    return std::nullopt;
}

} // namespace DuzezorEduzu
