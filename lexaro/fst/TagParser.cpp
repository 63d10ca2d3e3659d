#include "lexaro/fst/TagParser.h"

#include "lexaro/Text.h"

namespace lexaro::fst {

namespace {

bool isTagNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isTagWordLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

std::vector<Field> TagParser::fields() {
    std::vector<Field> fields;
    while (true) {
        skipWhitespace();
        if (pos_ >= text_.size() || text_[pos_] == '}')
            break;
        std::string name = readName();
        if (name.empty()) {
            pos_ = text_.size(); // not a field: the rest is dropped
            break;
        }
        skipWhitespace();
        if (name == "preserve_order") {
            consume(':');
            skipWhitespace();
            while (pos_ < text_.size() && isTagWordLetter(text_[pos_]))
                ++pos_;
            fields.push_back({std::move(name), Val{Val::Kind::order_marker, {}, {}}});
        } else if (consume(':')) {
            fields.push_back({std::move(name), Val{Val::Kind::string, readStringValue(), {}}});
        } else {
            consume('{'); // anything else reads as a nested list, normally empty
            fields.push_back({std::move(name), readNested()});
        }
    }
    return fields;
}

void TagParser::skipWhitespace() {
    while (pos_ < text_.size()) {
        std::size_t next = pos_;
        if (!text::isWhiteSpace(text::nextCodePoint(text_, next)))
            return;
        pos_ = next;
    }
}

bool TagParser::consume(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
        ++pos_;
        return true;
    }
    return false;
}

std::string TagParser::readName() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && isTagNameByte(text_[pos_]))
        ++pos_;
    return std::string(text_.substr(start, pos_ - start));
}

// A value ends at the first quotation mark followed by a space or by the end of the text; any
// other quotation mark belongs to the value.
std::string TagParser::readStringValue() {
    skipWhitespace();
    consume('"');
    const std::size_t start = pos_;
    for (std::size_t i = pos_; i < text_.size(); ++i) {
        if (text_[i] == '"' && (i + 1 == text_.size() || text_[i + 1] == ' ')) {
            pos_ = i + 1;
            return std::string(text_.substr(start, i - start));
        }
    }
    pos_ = text_.size();
    return std::string(text_.substr(start));
}

Val TagParser::readNested() {
    Val nested{Val::Kind::nested, {}, fields()};
    skipWhitespace();
    consume('}');
    return nested;
}

} // namespace lexaro::fst
