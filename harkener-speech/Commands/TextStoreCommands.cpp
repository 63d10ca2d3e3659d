#include "harkener-speech/Commands/TextStoreCommands.h"

#include "harkener-speech/ErrorCodes.h"
#include "harkener-speech/StoreWriteError.h"
#include "harkener-speech/TermSearch.h"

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
    context_.configuringTextStores([&] { stores.configure(pathsFrom(c), true); });
    const auto terms = stores.termCount();
    const auto corrections = stores.correctionCount();
    const auto userTerms = stores.userTermCount();
    context_.out.emit("textStoresReloaded", c.id,
                      {{"terms", terms}, {"corrections", corrections}, {"userTerms", userTerms}});
}

void TextStoreCommands::terms(const Command &c) {
    TextStores &stores = *context_.services.textStores;
    const auto userTermsPath = stores.userTermsPath();
    if (!userTermsPath) {
        context_.out.emitError(c.id, errorCode::notEnabled, "send dictation.enable first");
        return;
    }
    try {
        if (c.cmd == "terms.add") {
            const auto term = c.string("term");
            if (!term ||
                !stores.addUserTerm(*term, c.string("spoken").value_or(""), c.string("area").value_or(""))) {
                context_.out.emitError(c.id, errorCode::badCommand,
                                       "terms.add needs a \"term\" with letters");
                return;
            }
        } else if (c.cmd == "terms.remove") {
            const nlohmann::json *term = c.member("term");
            if (!term || !term->is_string()) {
                context_.out.emitError(c.id, errorCode::badCommand, "terms.remove needs \"term\"");
                return;
            }
            stores.removeUserTerm(term->get<std::string>());
        }
    } catch (const StoreWriteError &e) {
        // Not the term's fault: the data folder cannot take the change.
        context_.out.emitError(c.id, errorCode::dataRoot, e.what());
        return;
    }

    TermSearch search;
    search.query = TermSearch::queryOf(c.string("q").value_or(""));
    search.group = c.string("group");
    search.limit = c.integer("limit").value_or(TermSearch::defaultLimit);
    const auto catalog = stores.catalog();
    nlohmann::json shown = nlohmann::json::array();
    nlohmann::json groups = nlohmann::json::object();
    int64_t matches = 0;
    if (catalog) {
        const auto found = search.run(catalog->entries);
        matches = found.matches;
        for (const auto *entry : found.shown)
            shown.push_back({{"term", entry->text},
                             {"area", entry->area},
                             {"group", entry->group},
                             {"spoken", entry->spoken}});
        for (const auto &[name, count] : catalog->byGroup)
            groups[name] = count;
    }
    nlohmann::json user = nlohmann::json::array();
    for (const auto &term : UserTerms::read(userTermsPath))
        user.push_back(
            {{"term", term.term}, {"spoken", term.spoken}, {"area", term.area}, {"added", term.added}});
    context_.out.emit("terms", c.id,
                      {{"user", std::move(user)},
                       {"groups", std::move(groups)},
                       {"total", catalog ? catalog->entries.size() : 0},
                       {"shown", std::move(shown)},
                       {"matches", matches},
                       {"active", stores.userTermCount()}});
}

} // namespace harkener
