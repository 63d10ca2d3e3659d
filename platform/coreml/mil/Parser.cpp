#include "platform/coreml/mil/Parser.h"

#include "platform/coreml/MLModelError.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace platform::coreml::mil {

namespace {

enum class TokenKind { Identifier, Number, String, Punct, Arrow, End };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;
    double number = 0;
    int line = 1;
};

constexpr int kMaxDepth = 64;

class Parser {
public:
    Parser(std::string_view text, std::string fileLabel) : text_(text), file_(std::move(fileLabel)) {
        advance();
    }

    Program program() {
        Program result;
        expectIdentifier("program");
        expectPunct('(');
        if (token_.kind != TokenKind::Number)
            error("a version number");
        result.version = token_.text;
        advance();
        expectPunct(')');
        if (isPunct('['))
            result.attributes = attributeList();
        expectPunct('{');
        while (!isPunct('}')) {
            if (token_.kind == TokenKind::End)
                error("'}' closing the program");
            result.functions.push_back(function());
        }
        advance();
        if (token_.kind != TokenKind::End)
            error("end of file");
        if (result.functions.empty())
            fail("the program has no functions");
        return result;
    }

private:
    // ---- lexer
    void advance() {
        skipSpace();
        token_ = Token{};
        token_.line = line_;
        if (pos_ >= text_.size())
            return;
        const char c = text_[pos_];
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t start = pos_;
            while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) ||
                                           text_[pos_] == '_' || text_[pos_] == '@'))
                ++pos_;
            token_.kind = TokenKind::Identifier;
            token_.text = std::string(text_.substr(start, pos_ - start));
            return;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.') {
            if (c == '-' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '>') {
                pos_ += 2;
                token_.kind = TokenKind::Arrow;
                token_.text = "->";
                return;
            }
            number();
            return;
        }
        if (c == '"') {
            stringLiteral();
            return;
        }
        token_.kind = TokenKind::Punct;
        token_.text = std::string(1, c);
        ++pos_;
    }

    void skipSpace() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
                while (pos_ < text_.size() && text_[pos_] != '\n')
                    ++pos_;
            } else {
                break;
            }
        }
    }

    void number() {
        std::size_t start = pos_;
        if (text_[pos_] == '-' || text_[pos_] == '+')
            ++pos_;
        auto rest = text_.substr(pos_);
        if (rest.substr(0, 3) == "inf" || rest.substr(0, 3) == "nan") {
            pos_ += 3;
        } else if (rest.size() > 1 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
            pos_ += 2;
            while (pos_ < text_.size() &&
                   (std::isxdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.'))
                ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == 'p' || text_[pos_] == 'P')) {
                ++pos_;
                if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-'))
                    ++pos_;
                while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
                    ++pos_;
            }
        } else {
            while (pos_ < text_.size() &&
                   (std::isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.'))
                ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
                ++pos_;
                if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-'))
                    ++pos_;
                while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
                    ++pos_;
            }
        }
        token_.kind = TokenKind::Number;
        token_.text = std::string(text_.substr(start, pos_ - start));
        const bool negative = token_.text[0] == '-';
        const std::string body = token_.text.substr(token_.text[0] == '-' || token_.text[0] == '+' ? 1 : 0);
        if (body == "inf") {
            token_.number = negative ? -INFINITY : INFINITY;
            return;
        }
        if (body == "nan") {
            token_.number = std::numeric_limits<double>::quiet_NaN();
            return;
        }
        char *end = nullptr;
        token_.number = std::strtod(token_.text.c_str(), &end);
        if (body.empty() || end != token_.text.c_str() + token_.text.size()) {
            fail("malformed number \"" + token_.text + "\"");
        }
    }

    void stringLiteral() {
        ++pos_;
        std::string value;
        while (true) {
            if (pos_ >= text_.size())
                fail("unterminated string");
            char c = text_[pos_++];
            if (c == '"')
                break;
            if (c == '\n')
                ++line_;
            if (c == '\\' && pos_ < text_.size()) {
                char e = text_[pos_++];
                switch (e) {
                case 'n':
                    c = '\n';
                    break;
                case 't':
                    c = '\t';
                    break;
                default:
                    c = e;
                }
            }
            value.push_back(c);
        }
        token_.kind = TokenKind::String;
        token_.text = std::move(value);
    }

    // Look-ahead on the raw text: the next non-space character after the current token.
    char peekChar() {
        std::size_t p = pos_;
        while (p < text_.size() && std::isspace(static_cast<unsigned char>(text_[p])))
            ++p;
        return p < text_.size() ? text_[p] : '\0';
    }

    // ---- helpers
    [[noreturn]] void fail(const std::string &message) const {
        throw MLModelError(MLModelError::Code::generic,
                           file_ + ":" + std::to_string(line_) + ": syntax error: " + message);
    }
    [[noreturn]] void error(const std::string &expected) const {
        std::string found = token_.kind == TokenKind::End ? "end of file" : "\"" + token_.text + "\"";
        fail("expected " + expected + ", found " + found);
    }
    bool isPunct(char c) const { return token_.kind == TokenKind::Punct && token_.text[0] == c; }
    bool isIdentifier(const char *name) const {
        return token_.kind == TokenKind::Identifier && token_.text == name;
    }
    void expectPunct(char c) {
        if (!isPunct(c))
            error(std::string("'") + c + "'");
        advance();
    }
    void expectIdentifier(const char *name) {
        if (!isIdentifier(name))
            error(std::string("\"") + name + "\"");
        advance();
    }
    std::string identifier(const char *what) {
        if (token_.kind != TokenKind::Identifier)
            error(what);
        std::string name = token_.text;
        advance();
        return name;
    }
    struct DepthGuard {
        Parser &parser;
        explicit DepthGuard(Parser &p) : parser(p) {
            if (++parser.depth_ > kMaxDepth)
                parser.fail("nesting too deep");
        }
        ~DepthGuard() { --parser.depth_; }
    };

    // ---- grammar
    Function function() {
        Function f;
        expectIdentifier("func");
        f.name = identifier("a function name");
        expectPunct('<');
        f.opset = identifier("an opset name");
        expectPunct('>');
        if (f.opset.rfind("ios", 0) == 0 && f.opset.size() > 3) {
            f.opsetVersion = std::atoi(f.opset.c_str() + 3);
        }
        f.parameters = parameterList();
        if (isPunct('['))
            f.attributes = attributeList();
        f.block = blockBody();
        expectPunct(';');
        return f;
    }

    std::vector<NamedType> parameterList() {
        std::vector<NamedType> params;
        expectPunct('(');
        if (!isPunct(')')) {
            while (true) {
                NamedType param;
                param.type = type();
                param.name = identifier("a parameter name");
                params.push_back(std::move(param));
                if (isPunct(',')) {
                    advance();
                    continue;
                }
                break;
            }
        }
        expectPunct(')');
        return params;
    }

    Block blockBody() {
        DepthGuard guard(*this);
        Block block;
        expectPunct('{');
        while (!isPunct('}')) {
            if (token_.kind == TokenKind::End)
                error("'}' closing the block");
            block.operations.push_back(statement());
        }
        advance();
        if (token_.kind != TokenKind::Arrow)
            error("'->' after the block");
        advance();
        expectPunct('(');
        if (!isPunct(')')) {
            while (true) {
                block.outputs.push_back(identifier("an output name"));
                if (isPunct(',')) {
                    advance();
                    continue;
                }
                break;
            }
        }
        expectPunct(')');
        return block;
    }

    Operation statement() {
        Operation op;
        op.line = token_.line;
        const bool callOnly = token_.kind == TokenKind::Identifier && peekChar() == '(' &&
                              !dataTypeFromName(token_.text).has_value();
        if (!callOnly) {
            bool parenthesised = false;
            if (isPunct('(')) {
                parenthesised = true;
                advance();
            }
            while (true) {
                NamedType out;
                out.type = type();
                out.name = identifier("an output name");
                op.outputs.push_back(std::move(out));
                if (isPunct(',')) {
                    advance();
                    continue;
                }
                break;
            }
            if (parenthesised)
                expectPunct(')');
            expectPunct('=');
        }
        op.type = identifier("an operation type");
        expectPunct('(');
        if (!isPunct(')')) {
            while (true) {
                std::string key = identifier("an argument name");
                expectPunct('=');
                if (op.arguments.count(key))
                    fail("argument \"" + key + "\" given twice");
                op.arguments[key] = argumentValue();
                if (isPunct(',')) {
                    advance();
                    continue;
                }
                break;
            }
        }
        expectPunct(')');
        if (isPunct('['))
            op.attributes = attributeList();
        while (!isPunct(';')) {
            // Nested blocks of control-flow operations.
            if (token_.kind == TokenKind::Identifier)
                advance();
            auto block = std::make_shared<Block>();
            if (isPunct('('))
                block->inputs = parameterList();
            if (!isPunct('{'))
                error("';' after the operation");
            Block body = blockBody();
            body.inputs = std::move(block->inputs);
            *block = std::move(body);
            op.blocks.push_back(block);
        }
        advance();
        return op;
    }

    Argument argumentValue() {
        Argument arg;
        if (isPunct('(')) {
            arg.isTuple = true;
            advance();
            while (true) {
                arg.items.push_back(argumentItem());
                if (isPunct(',')) {
                    advance();
                    continue;
                }
                break;
            }
            expectPunct(')');
        } else {
            arg.items.push_back(argumentItem());
        }
        return arg;
    }

    ArgumentItem argumentItem() {
        ArgumentItem item;
        if (token_.kind != TokenKind::Identifier)
            error("a variable name or a literal");
        const char next = peekChar();
        if (next == '<' || next == '(') {
            item.isName = false;
            item.literal = std::make_shared<Literal>(literal());
        } else {
            item.name = token_.text;
            advance();
        }
        return item;
    }

    std::map<std::string, Literal> attributeList() {
        std::map<std::string, Literal> attrs;
        expectPunct('[');
        if (!isPunct(']')) {
            while (true) {
                std::string key = identifier("an attribute name");
                expectPunct('=');
                attrs[key] = literal();
                if (isPunct(',')) {
                    advance();
                    continue;
                }
                break;
            }
        }
        expectPunct(']');
        return attrs;
    }

    ValueType type() {
        DepthGuard guard(*this);
        ValueType t;
        if (token_.kind != TokenKind::Identifier)
            error("a type");
        const std::string word = token_.text;
        advance();
        if (word == "tensor") {
            expectPunct('<');
            t.kind = ValueType::Kind::Tensor;
            t.dataType = scalarType();
            expectPunct(',');
            expectPunct('[');
            if (!isPunct(']')) {
                while (true) {
                    if (isPunct('?')) {
                        t.dims.push_back(-1);
                        advance();
                    } else if (token_.kind == TokenKind::Number && token_.number >= 0 &&
                               token_.number <= 9.0e15 && std::floor(token_.number) == token_.number) {
                        t.dims.push_back(static_cast<int64_t>(token_.number));
                        advance();
                    } else {
                        error("a dimension");
                    }
                    if (isPunct(',')) {
                        advance();
                        continue;
                    }
                    break;
                }
            }
            expectPunct(']');
            expectPunct('>');
        } else if (word == "state") {
            t.kind = ValueType::Kind::State;
            expectPunct('<');
            t.children.push_back(type());
            expectPunct('>');
            t.dataType = t.children[0].dataType;
            t.dims = t.children[0].dims;
        } else if (word == "list") {
            t.kind = ValueType::Kind::List;
            expectPunct('<');
            t.children.push_back(type());
            expectPunct(',');
            if (token_.kind != TokenKind::Number && !isPunct('?'))
                error("a list length");
            advance();
            expectPunct('>');
        } else if (word == "tuple" || word == "dict") {
            t.kind = word == "tuple" ? ValueType::Kind::Tuple : ValueType::Kind::Dict;
            expectPunct('<');
            while (true) {
                t.children.push_back(type());
                if (isPunct(',')) {
                    advance();
                    continue;
                }
                break;
            }
            expectPunct('>');
            if (t.kind == ValueType::Kind::Dict && t.children.size() != 2)
                fail("dict type needs two types");
        } else {
            auto dt = dataTypeFromName(word);
            if (!dt)
                fail("unknown type \"" + word + "\"");
            t.kind = ValueType::Kind::Tensor;
            t.dataType = *dt;
        }
        return t;
    }

    DataType scalarType() {
        if (token_.kind != TokenKind::Identifier)
            error("an element type");
        auto dt = dataTypeFromName(token_.text);
        if (!dt)
            fail("unknown element type \"" + token_.text + "\"");
        advance();
        return *dt;
    }

    Literal literal() {
        DepthGuard guard(*this);
        Literal lit;
        lit.type = type();
        expectPunct('(');
        payload(lit);
        expectPunct(')');
        if (lit.type.kind == ValueType::Kind::Tensor && !lit.isBlob) {
            int64_t expected = 1;
            bool known = true;
            for (int64_t d : lit.type.dims) {
                if (d < 0)
                    known = false;
                else if (d > 0 && expected > (int64_t{1} << 40) / d)
                    fail("literal shape too large");
                else
                    expected *= d;
            }
            const std::size_t have =
                lit.type.dataType == DataType::String ? lit.strings.size() : lit.numbers.size();
            if (known && static_cast<int64_t>(have) != expected) {
                fail("literal of type " + describe(lit.type) + " has " + std::to_string(have) + " values");
            }
        }
        return lit;
    }

    void payload(Literal &lit) {
        if (isIdentifier("BLOBFILE")) {
            advance();
            expectPunct('(');
            bool havePath = false, haveOffset = false;
            while (true) {
                std::string key = identifier("\"path\" or \"offset\"");
                expectPunct('=');
                Literal value = payloadItem();
                if (key == "path" && value.strings.size() == 1) {
                    lit.blobPath = value.strings[0];
                    havePath = true;
                } else if (key == "offset" && value.numbers.size() == 1 && value.numbers[0] >= 0 &&
                           value.numbers[0] < 1.8e19) {
                    lit.blobOffset = static_cast<uint64_t>(value.numbers[0]);
                    haveOffset = true;
                } else {
                    fail("bad BLOBFILE argument \"" + key + "\"");
                }
                if (isPunct(',')) {
                    advance();
                    continue;
                }
                break;
            }
            expectPunct(')');
            if (!havePath || !haveOffset)
                fail("BLOBFILE needs a path and an offset");
            if (lit.type.kind != ValueType::Kind::Tensor)
                fail("BLOBFILE payload for a non-tensor type");
            lit.isBlob = true;
            return;
        }
        if (lit.type.kind == ValueType::Kind::Dict) {
            expectPunct('{');
            while (!isPunct('}')) {
                expectPunct('{');
                Literal key = payloadItem();
                expectPunct(',');
                Literal value = payloadItem();
                expectPunct('}');
                lit.dictKeys.push_back(std::move(key));
                lit.dictValues.push_back(std::move(value));
                if (isPunct(','))
                    advance();
                else if (!isPunct('}'))
                    error("',' or '}'");
            }
            advance();
            return;
        }
        if (lit.type.kind == ValueType::Kind::Tuple || lit.type.kind == ValueType::Kind::List) {
            bool wrapped = false;
            if (isPunct('(') || isPunct('[')) {
                wrapped = true;
                advance();
            }
            while (!isPunct(')') && !isPunct(']')) {
                lit.tupleItems.push_back(payloadItem());
                if (isPunct(','))
                    advance();
                else
                    break;
            }
            if (wrapped)
                advance();
            return;
        }
        if (isPunct('[')) {
            elements(lit);
            return;
        }
        scalar(lit);
    }

    void elements(Literal &lit) {
        DepthGuard guard(*this);
        expectPunct('[');
        if (!isPunct(']')) {
            while (true) {
                if (isPunct('['))
                    elements(lit);
                else
                    scalar(lit);
                if (isPunct(',')) {
                    advance();
                    continue;
                }
                break;
            }
        }
        expectPunct(']');
    }

    void scalar(Literal &lit) {
        const bool isString = lit.type.dataType == DataType::String;
        if (token_.kind == TokenKind::String) {
            if (!isString)
                fail("string value for a " + dataTypeName(lit.type.dataType) + " literal");
            lit.strings.push_back(token_.text);
        } else if (token_.kind == TokenKind::Number) {
            if (isString)
                fail("number for a string literal");
            lit.numbers.push_back(token_.number);
        } else if (isIdentifier("true") || isIdentifier("false")) {
            if (isString)
                fail("bool for a string literal");
            lit.numbers.push_back(token_.text == "true" ? 1.0 : 0.0);
        } else if (isIdentifier("inf") || isIdentifier("nan")) {
            if (isString)
                fail("number for a string literal");
            lit.numbers.push_back(token_.text == "inf" ? INFINITY : std::numeric_limits<double>::quiet_NaN());
        } else {
            error("a value");
        }
        advance();
    }

    // An item inside BLOBFILE, dict or tuple payloads: a typed literal or a bare scalar.
    Literal payloadItem() {
        if (token_.kind == TokenKind::Identifier && !isIdentifier("true") && !isIdentifier("false")) {
            return literal();
        }
        Literal lit;
        lit.type.dataType = token_.kind == TokenKind::String ? DataType::String : DataType::F64;
        scalar(lit);
        return lit;
    }

    std::string_view text_;
    std::string file_;
    std::size_t pos_ = 0;
    int line_ = 1;
    int depth_ = 0;
    Token token_;
};

} // namespace

Program parseProgram(std::string_view text, const std::string &fileLabel) {
    Parser parser(text, fileLabel);
    return parser.program();
}

} // namespace platform::coreml::mil
