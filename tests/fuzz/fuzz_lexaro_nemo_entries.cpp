// Every entry of the lexaro C interface that takes outside text or options, with hostile bytes in
// each argument: the language code, the text, a custom rule's two sides and the sentence options.
// Results are NULL or valid UTF-8; the rule count follows the adds and removes; nothing crashes.
//
// Input: one byte of switches, four bytes of span, then NUL-separated fields (language code, text,
// spoken side, written side), as a C caller would pass them.
#include "lexaro/Text.h"
#include "lexaro/nemo.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void checkNemoEntryResult(char *result) {
    if (result != nullptr && !lexaro::text::isValidUtf8(result))
        std::abort();
    nemo_free_string(result);
}

std::vector<std::string> nemoEntryFields(const uint8_t *data, std::size_t size) {
    std::vector<std::string> fields(1);
    for (std::size_t k = 0; k < size; ++k) {
        if (data[k] == 0 && fields.size() < 4)
            fields.emplace_back();
        else
            fields.back().push_back(static_cast<char>(data[k]));
    }
    fields.resize(4);
    return fields;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size < 5)
        return 0;
    const uint8_t switches = data[0];
    uint32_t span;
    std::memcpy(&span, data + 1, sizeof span);
    const auto fields = nemoEntryFields(data + 5, size - 5);
    const std::string &code = fields[0], &text = fields[1], &spoken = fields[2], &written = fields[3];
    // NULL arguments are part of the interface.
    const char *textArg = (switches & 0x80) ? nullptr : text.c_str();
    const char *codeArg = (switches & 0x40) ? nullptr : code.c_str();

    checkNemoEntryResult(nemo_tn_fst(textArg, codeArg));
    checkNemoEntryResult(nemo_tn_normalize(textArg));

    // What the C side sees of each argument: the bytes up to its first NUL.
    const bool validRule = (switches & 0x20) == 0 && lexaro::text::isValidUtf8(spoken.c_str()) &&
                           lexaro::text::isValidUtf8(written.c_str());
    const std::size_t rulesBefore = nemo_rule_count();
    nemo_add_rule((switches & 0x20) ? nullptr : spoken.c_str(), written.c_str());
    const std::size_t rulesAfter = nemo_rule_count();
    if (rulesAfter < rulesBefore || rulesAfter > rulesBefore + 1 || (rulesAfter != rulesBefore && !validRule))
        std::abort();
    checkNemoEntryResult(nemo_normalize(textArg));
    // The plain sentence entry is the options entry with its defaults: one of the two per input.
    // Every span length up to the whole text is tried at each token, by contract, so a long span over a
    // long text is slow by design: any value on short texts, short spans on long ones.
    const uint32_t maxSpan = text.size() < 48 ? span : span % 65;
    checkNemoEntryResult((switches & 0x10) ? nemo_normalize_sentence(textArg)
                                           : nemo_normalize_sentence_with_options(textArg, switches & 1, maxSpan,
                                                                                   switches & 2));
    if (switches & 4)
        nemo_remove_rule(spoken.c_str());
    if (switches & 8)
        nemo_remove_rule(nullptr);
    nemo_clear_rules();
    if (nemo_rule_count() != 0)
        std::abort();
    if (std::strcmp(nemo_version(), "0.3.0") != 0)
        std::abort();
    return 0;
}
