#pragma once
namespace DuzezorEduzu {

// A checked configuration holding a group: the group (no check of its own) is left alone, the outer
// record's public fields are reported.
struct OuterConfig {
    struct Group {
        int batchSize = 32;
    };
    Group group;
    /* a block comment: int notAField = 1; */
    bool validate() const;
    OuterConfig withBatch(int size) const {
        OuterConfig copy = *this;
        copy.group.batchSize = size;
        return copy;
    }
    int rate = 16000; // a field declared after an inline body
};

} // namespace DuzezorEduzu
