#include "harkener-speech/Commands/TextStoreCommands.h"

#include "harkener-speech/ErrorCodes.h"
#include "harkener-speech/NotAvailable.h"

namespace harkener {

void TextStoreCommands::addTo(CommandTable &table) {
    table["textStores.reload"] = [this](const Command &c) { reload(c); };
    for (const char *name : {"terms.list", "terms.add", "terms.remove"})
        table[name] = [this](const Command &c) { terms(c); };
}

TextStorePaths TextStoreCommands::pathsFrom(const Command &c) {
    TextStorePaths paths;
    paths.blocksPath = c.string("termBlocksPath");
    paths.correctionsPath = c.string("correctionsPath");
    paths.userTermsPath = c.string("userTermsPath");
    paths.metaPath = c.string("correctionsMetaPath");
    return paths;
}

void TextStoreCommands::reload(const Command &c) {
    TextStores &stores = *context_.services.textStores;
    stores.configure(pathsFrom(c), true);
    const auto terms = stores.termCount();
    const auto corrections = stores.correctionCount();
    const auto userTerms = stores.userTermCount();
    context_.out.emit("textStoresReloaded", c.id,
                      {{"terms", terms}, {"corrections", corrections}, {"userTerms", userTerms}});
}

void TextStoreCommands::terms(const Command &c) {
    if (!context_.services.textStores->userTermsPath()) {
        context_.out.emitError(c.id, errorCode::notEnabled, "send dictation.enable first");
        return;
    }
    if (c.cmd == "terms.add" && !c.string("term")) {
        context_.out.emitError(c.id, errorCode::badCommand, "terms.add needs a \"term\" with letters");
        return;
    }
    if (c.cmd == "terms.remove") {
        const nlohmann::json *term = c.member("term");
        if (!term || !term->is_string()) {
            context_.out.emitError(c.id, errorCode::badCommand, "terms.remove needs \"term\"");
            return;
        }
    }
    throw NotAvailable("the term list");
}

} // namespace harkener
