#include "HarkenerCore/SoundKeyBuilder.h"

namespace HarkenerCore {

namespace {

struct PairRule {
    char first;
    char second;
    std::string_view to;
};

// In the order the passes run; a later pass sees what the earlier ones wrote (ch then ck).
constexpr PairRule kPairs[] = {{'p', 'h', "f"}, {'c', 'h', "c"}, {'g', 'h', "g"}, {'c', 'k', "c"}, {'q', 'u', "cu"}};

// Letters that some pass rewrites or holds back; every other letter goes straight through.
constexpr bool special(char c) {
    switch (c) {
    case 'p': case 'c': case 'g': case 'q': case 'h': case 'k': case 'y': case 'w': case 'j': case 'x':
        return true;
    default:
        return false;
    }
}

} // namespace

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
        case 'k': emit('c'); return;
        case 'y': emit('i'); return;
        case 'w': emit('v'); return;
        case 'j': emit('i'); return;
        case 'x': emit('c'); emit('s'); return;
        case 'h': return;
        default: emit(c); return;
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
