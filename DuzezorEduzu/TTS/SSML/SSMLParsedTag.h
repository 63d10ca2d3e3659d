#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

namespace DuzezorEduzu {

// One recognised SSML element of a text.
struct SSMLParsedTag {
    struct Phoneme {
        std::string alphabet; // "ipa" when the attribute is missing
        std::string ph;
        std::string content;
        bool operator==(const Phoneme &) const = default;
    };
    struct Sub {
        std::string alias;
        std::string content;
        bool operator==(const Sub &) const = default;
    };
    struct SayAs {
        std::string interpretAs;
        std::optional<std::string> format;
        std::string content;
        bool operator==(const SayAs &) const = default;
    };
    using TagType = std::variant<Phoneme, Sub, SayAs>;

    TagType type;
    // Byte offsets into the UTF-8 text: from the "<" of the opening tag to past the ">" of the closing tag.
    std::size_t start = 0;
    std::size_t end = 0;
};

} // namespace DuzezorEduzu
