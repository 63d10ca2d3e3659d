#include "harkener-speech/Commands/HotKeyDictationCommands.h"

#include "harkener-speech/ErrorCodes.h"
#include "harkener-speech/NotAvailable.h"

namespace harkener {

void HotKeyDictationCommands::addTo(CommandTable &table) {
    table["dictation.enable"] = [this](const Command &c) { enable(c); };
    for (const char *name :
         {"dictation.toggle", "dictation.cancel", "dictation.setOptions", "dictation.testEdit",
          "history.list", "history.update", "history.delete", "corrections.list", "corrections.remove",
          "copyLast", "corrections.add", "corrections.setEnabled", "corrections.learn"})
        table[name] = [this](const Command &c) { afterEnable(c); };
}

void HotKeyDictationCommands::enable(const Command &c) {
    if (!c.string("dataRoot")) {
        context_.out.emitError(c.id, errorCode::badCommand, "dictation.enable needs \"dataRoot\"");
        return;
    }
    throw NotAvailable("hot-key dictation");
}

void HotKeyDictationCommands::afterEnable(const Command &c) {
    bool enabled = false;
    context_.onMain([&] { enabled = context_.services.dictation->enabled(); });
    if (!enabled) {
        context_.out.emitError(c.id, errorCode::notEnabled, "send dictation.enable first");
        return;
    }
    throw NotAvailable("the dictation history and corrections");
}

} // namespace harkener
