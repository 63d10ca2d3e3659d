#include "HarkenerCore/SoundKeyBuilder.h"

#include "HarkenerCore/UnicodeText.h"

#include <algorithm>
#include <tuple>

namespace HarkenerCore {

namespace {

struct PairRule {
    char first;
    char second;
    std::string_view to;
};

// In the order the passes run; a later pass sees what the earlier ones wrote (ch then ck).
constexpr PairRule kPairs[] = {
    {'p', 'h', "f"}, {'c', 'h', "c"}, {'g', 'h', "g"}, {'c', 'k', "c"}, {'q', 'u', "cu"}};

// Letters that some pass rewrites or holds back; every other letter goes straight through.
constexpr bool special(char c) {
    switch (c) {
    case 'p':
    case 'c':
    case 'g':
    case 'q':
    case 'h':
    case 'k':
    case 'y':
    case 'w':
    case 'j':
    case 'x':
        return true;
    default:
        return false;
    }
}

// Keeps one of each run of equal bytes (the key of ASCII text drops repeated letters).
void dropRepeatedBytes(std::string &s) {
    std::size_t kept = 0;
    for (std::size_t k = 0; k < s.size(); ++k)
        if (kept == 0 || s[kept - 1] != s[k])
            s[kept++] = s[k];
    s.resize(kept);
}

} // namespace

std::string SoundKeyBuilder::keyOfPlain(std::string s) {
    // Every rewriting rule needs one of the letters h k q y w j x; without them (and in ASCII) only
    // repeats are dropped.
    bool plainAscii = true;
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == 'h' || c == 'k' || c == 'q' || c == 'y' ||
            c == 'w' || c == 'j' || c == 'x') {
            plainAscii = false;
            break;
        }
    }
    if (plainAscii) {
        dropRepeatedBytes(s);
        return s;
    }
    // The letter each rule needs; no rule ever writes one of them, so the text's letters decide.
    static const std::tuple<char, std::string_view, std::string_view> rules[] = {
        {'h', "ph", "f"},  {'h', "ch", "c"}, {'h', "gh", "g"}, {'k', "ck", "c"},
        {'q', "qu", "cu"}, {'k', "k", "c"},  {'y', "y", "i"},  {'w', "w", "v"},
        {'j', "j", "i"},   {'x', "x", "cs"}, {'h', "h", ""},
    };
    bool present[128] = {};
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x80)
            present[static_cast<unsigned char>(c)] = true;
    for (const auto &[needed, from, to] : rules) {
        if (!present[static_cast<unsigned char>(needed)])
            continue;
        if (to.size() <= from.size()) {
            // Left to right, never overlapping, written over the text itself: it never grows.
            std::size_t r = 0, w = 0;
            const std::size_t n = s.size();
            const char f0 = from[0];
            const bool pair = from.size() == 2;
            while (r < n) {
                if (s[r] == f0 && (!pair || (r + 1 < n && s[r + 1] == from[1]))) {
                    for (char c : to)
                        s[w++] = c;
                    r += from.size();
                } else {
                    s[w++] = s[r++];
                }
            }
            s.resize(w);
            continue;
        }
        std::size_t pos = s.find(from);
        if (pos == std::string::npos)
            continue;
        std::string out;
        out.reserve(s.size() + 8);
        std::size_t last = 0;
        while (pos != std::string::npos) {
            out.append(s, last, pos - last);
            out.append(to);
            last = pos + from.size();
            pos = s.find(from, last);
        }
        out.append(s, last, std::string::npos);
        s = std::move(out);
    }
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        dropRepeatedBytes(s);
        return s;
    }
    std::string out;
    std::string previous;
    bool first = true;
    for (std::string &c : UnicodeText::characters(s)) {
        if (!first && c == previous)
            continue;
        out += c;
        previous = std::move(c);
        first = false;
    }
    return out;
}

void SoundKeyBuilder::clear() {
    pending_.fill(0);
    pendingCount_ = 0;
    out_.clear();
    committed_ = 0;
}

void SoundKeyBuilder::emit(char c) {
    if (out_.empty() || out_.back() != c)
        out_.push_back(c);
}

void SoundKeyBuilder::feed(int stage, char c) {
    // Pair stages with nothing held pass every letter but their first one straight on.
    while (stage < kPairStages && !pending_[static_cast<std::size_t>(stage)] && c != kPairs[stage].first)
        ++stage;
    if (stage == kPairStages) {
        // The single-letter passes: k, y, w, j, x, then h; none writes a letter a later one reads.
        switch (c) {
        case 'k':
            emit('c');
            return;
        case 'y':
            emit('i');
            return;
        case 'w':
            emit('v');
            return;
        case 'j':
            emit('i');
            return;
        case 'x':
            emit('c');
            emit('s');
            return;
        case 'h':
            return;
        default:
            emit(c);
            return;
        }
    }
    const PairRule &rule = kPairs[stage];
    char &held = pending_[static_cast<std::size_t>(stage)];
    if (held) {
        held = 0;
        --pendingCount_;
        if (c == rule.second) {
            for (char o : rule.to)
                feed(stage + 1, o);
            return;
        }
        feed(stage + 1, rule.first);
    }
    if (c == rule.first) {
        held = c;
        ++pendingCount_;
        return;
    }
    feed(stage + 1, c);
}

void SoundKeyBuilder::append(std::string_view ascii) {
    out_.resize(committed_);
    for (char c : ascii) {
        if (pendingCount_ == 0 && !special(c)) {
            if (out_.empty() || out_.back() != c)
                out_.push_back(c);
            continue;
        }
        feed(0, c);
    }
    committed_ = out_.size();
}

SoundKeyBuilder::Piece SoundKeyBuilder::piece(std::string_view ascii) {
    SoundKeyBuilder b;
    b.append(ascii);
    return {std::move(b.out_), b.pending_, b.pendingCount_};
}

void SoundKeyBuilder::append(const Piece &piece, std::string_view ascii) {
    if (pendingCount_ != 0) {
        append(ascii);
        return;
    }
    // Nothing held: the stages stand as they do at the start, so only the dropping of repeats
    // joins the two outputs.
    out_.resize(committed_);
    std::size_t from = !piece.out.empty() && !out_.empty() && out_.back() == piece.out[0] ? 1 : 0;
    out_.append(piece.out, from, std::string::npos);
    committed_ = out_.size();
    pending_ = piece.pending;
    pendingCount_ = piece.pendingCount;
}

const std::string &SoundKeyBuilder::key() {
    out_.resize(committed_);
    if (pendingCount_ == 0)
        return out_;
    // Flush a copy of the held letters: more text may still come.
    auto saved = pending_;
    int savedCount = pendingCount_;
    for (int stage = 0; stage < kPairStages; ++stage) {
        char &held = pending_[static_cast<std::size_t>(stage)];
        if (held) {
            char c = held;
            held = 0;
            --pendingCount_;
            feed(stage + 1, c);
        }
    }
    pending_ = saved;
    pendingCount_ = savedCount;
    return out_;
}

} // namespace HarkenerCore
