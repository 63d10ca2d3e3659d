#pragma once
// Reads the tagged text a classify grammar writes: fields that are a name followed by a quoted
// string, a braced list of fields, or the order marker `preserve_order: true`.
#include <string>
#include <string_view>
#include <vector>

namespace lexaro::fst {

struct Field;

struct Val {
    enum class Kind { string, nested, order_marker };
    Kind kind = Kind::nested;
    std::string text;          // string
    std::vector<Field> fields; // nested
};

struct Field {
    std::string name;
    Val value;
};

class TagParser {
public:
    explicit TagParser(std::string_view tagged) : text_(tagged) {}

    // Fields from the current position up to the end, a closing brace (left in place) or anything
    // that is not a name, where the rest is dropped.
    std::vector<Field> fields();

private:
    void skipWhitespace();
    bool consume(char c);
    std::string readName();
    std::string readStringValue();
    Val readNested();

    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace lexaro::fst
