#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace HarkenerCore {

// The sound key of an ASCII plain form, built while the text grows: the rewriting passes (ph, ch,
// gh, ck, qu, then the single letters, then dropped repeats) run as one streaming pipeline, so the
// key of a span of words costs only its newest word. Gives exactly the key the passes give one
// after another on the whole text.
class SoundKeyBuilder {
public:
    // The key of a whole plain form at once, which may hold any characters.
    static std::string keyOfPlain(std::string plain);

    // One word's run through the pipeline from an empty state, worked out once and then appended
    // to many spans.
    struct Piece {
        std::string out;
        std::array<char, 5> pending{};
        int pendingCount = 0;
    };
    static Piece piece(std::string_view ascii);

    // Appends ASCII text.
    void append(std::string_view ascii);
    // Appends the word of which piece was made.
    void append(const Piece &piece, std::string_view ascii);
    // The key of everything appended so far. The reference stays valid until the next call.
    const std::string &key();
    void clear();

private:
    static constexpr int kPairStages = 5;
    void feed(int stage, char c);
    void emit(char c);

    std::array<char, kPairStages> pending_{}; // a held first letter of each pair stage, or 0
    int pendingCount_ = 0;
    std::string out_;           // the key of what left the pipeline, repeats dropped
    std::size_t committed_ = 0; // out_ beyond this holds the last flushed tail
};

} // namespace HarkenerCore
