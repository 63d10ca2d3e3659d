#include "harkener-speech/FinalText.h"

#include "harkener-speech/FileTextStores.h"

#include "HarkenerCore/TermDictionary.h"
#include "HarkenerCore/TextCleanup.h"

namespace harkener {

FinalTextResult finalText(FileTextStores &stores, const std::string &text, const Finalize &options) {
    FinalTextResult out{options.cleanup ? HarkenerCore::TextCleanup::clean(text) : text, {}};
    if (options.terms) {
        auto correctWith = [&](const std::shared_ptr<HarkenerCore::TermDictionary> &dictionary) {
            if (!dictionary)
                return;
            auto corrected = dictionary->correct(out.text);
            out.text = std::move(corrected.text);
            for (auto &change : corrected.changes)
                out.changes.push_back({{"from", std::move(change.from)}, {"to", std::move(change.to)}});
        };
        correctWith(stores.terms());
        correctWith(stores.userDictionary());
        if (const auto casing = stores.userCase()) {
            auto [fixed, entries] = casing->apply(out.text);
            out.text = std::move(fixed);
            for (auto &entry : entries)
                out.changes.push_back(std::move(entry));
        }
    }
    if (options.corrections) {
        stores.enforceDisabled();
        if (const auto store = stores.corrections())
            out.text = store->apply(out.text);
    }
    return out;
}

} // namespace harkener
