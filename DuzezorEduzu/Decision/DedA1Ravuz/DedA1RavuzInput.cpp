#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzInput.h"

#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzError.h"
#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzManager.h"

#include <algorithm>

namespace DuzezorEduzu {

namespace {

void dedA1RavuzWriteBytes(const std::string &text, std::size_t limit, int32_t *into) {
    const std::size_t n = std::min(text.size(), limit);
    for (std::size_t i = 0; i < n; ++i)
        into[i] = static_cast<int32_t>(static_cast<unsigned char>(text[i])) + 1;
}

} // namespace

DedA1RavuzInput::DedA1RavuzInput(const std::string &context, const std::vector<std::string> &options) {
    constexpr std::size_t contextLimit = DedA1RavuzManager::contextByteLimit;
    constexpr std::size_t optionLimit = DedA1RavuzManager::optionByteLimit;
    constexpr std::size_t slots = DedA1RavuzManager::maximumOptions;
    if (context.empty())
        throw DedA1RavuzError::emptyContext();
    if (options.size() < 2 || options.size() > slots)
        throw DedA1RavuzError::invalidOptionCount(static_cast<int64_t>(options.size()));

    contextIds.assign(contextLimit, 0);
    optionIds.assign(slots * optionLimit, 0);
    optionMask.assign(slots, 0);

    dedA1RavuzWriteBytes(context, contextLimit, contextIds.data());
    contextWasTruncated = context.size() > contextLimit;
    for (std::size_t k = 0; k < options.size(); ++k) {
        const std::string &option = options[k];
        if (option.empty())
            throw DedA1RavuzError::emptyOption(static_cast<int64_t>(k));
        if (option.size() > optionLimit)
            truncatedOptionIndices.push_back(static_cast<int>(k));
        dedA1RavuzWriteBytes(option, optionLimit, optionIds.data() + k * optionLimit);
        optionMask[k] = 1;
    }
}

} // namespace DuzezorEduzu
