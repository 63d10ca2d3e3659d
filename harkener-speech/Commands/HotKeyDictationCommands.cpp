#include "harkener-speech/Commands/HotKeyDictationCommands.h"

#include "harkener-speech/DataRootLock.h"
#include "harkener-speech/ErrorCodes.h"
#include "harkener-speech/Helper.h"
#include "harkener-speech/LineText.h"
#include "harkener-speech/ReadablePath.h"
#include "harkener-speech/SixteenKMono.h"
#include "harkener-speech/StoreWriteError.h"
#include "harkener-speech/TextStores.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/text/UnicodeText.h"

#include <cmath>

namespace harkener {

namespace {

// Arguments of the commands after "dictation.enable": any text, the empty one included.
std::optional<std::string> hotKeyAnyText(const Command &c, std::string_view key) {
    const nlohmann::json *value = c.member(key);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

// An entry the event writer could not encode (text that is not UTF-8, a NaN length) becomes {}
// instead of taking the whole list down with it.
nlohmann::json hotKeyHistoryItem(const Dictation &item) {
    if (!std::isfinite(item.seconds))
        return nlohmann::json::object();
    nlohmann::json json = item.json();
    try {
        (void)json.dump();
    } catch (const nlohmann::json::exception &) {
        return nlohmann::json::object();
    }
    return json;
}

nlohmann::json hotKeyFinalizeJson(const Finalize &options) {
    return {{"cleanup", options.cleanup}, {"terms", options.terms}, {"corrections", options.corrections}};
}

bool hotKeyIsOrigin(const std::string &text) {
    return text == "dettatura" || text == "import" || text == "mano";
}

} // namespace

void HotKeyDictationCommands::addTo(CommandTable &table) {
    table["dictation.enable"] = [this](const Command &c) { enable(c); };
    for (const char *name :
         {"dictation.toggle", "dictation.cancel", "dictation.setOptions", "dictation.testEdit",
          "history.list", "history.update", "history.delete", "corrections.list", "corrections.remove",
          "copyLast", "corrections.add", "corrections.setEnabled", "corrections.learn"})
        table[name] = [this](const Command &c) { afterEnable(c); };
}

bool HotKeyDictationCommands::readTest(const Command &c, std::optional<DictationTest> &test) {
    const nlohmann::json *object = c.member("test");
    if (!object || !object->is_object())
        return true;
    const auto mic = object->find("micFile");
    if (mic == object->end() || !mic->is_string() || mic->get<std::string>().empty()) {
        context_.out.emitError(c.id, errorCode::badCommand, "test needs \"micFile\"");
        return false;
    }
    const std::string micFile = mic->get<std::string>();
    const auto paste = object->find("paste");
    if (paste != object->end() && paste->is_string() && paste->get<std::string>() != "event") {
        context_.out.emitError(c.id, errorCode::badCommand, "test.paste is \"event\"");
        return false;
    }
    std::optional<platform::audio::AudioFormat> format;
    // What is not a regular file is not opened: a named pipe would hold the command loop.
    if (!readRefusal(micFile)) {
        try {
            format = announcedFormat(micFile);
        } catch (const std::exception &) {
        }
    }
    if (!format) {
        context_.out.emitError(c.id, errorCode::fileMissing, "no audio file at " + micFile);
        return false;
    }
    if (!isSixteenKHzMono(*format)) {
        context_.out.emitError(c.id, errorCode::badFormat, "test.micFile needs a 16 kHz mono file");
        return false;
    }
    test = DictationTest{micFile};
    return true;
}

void HotKeyDictationCommands::enable(const Command &c) {
    const auto dataRoot = c.string("dataRoot");
    if (!dataRoot) {
        context_.out.emitError(c.id, errorCode::badCommand, "dictation.enable needs \"dataRoot\"");
        return;
    }
    std::optional<DictationTest> test;
    if (!readTest(c, test))
        return;
    DictationService &service = *context_.services.dictation;
    bool inProgress = false;
    context_.onMain([&] { inProgress = service.hasLive() || service.busy(); });
    if (inProgress) {
        context_.out.emitError(c.id, errorCode::busy, "a dictation is in progress");
        return;
    }
    const std::filesystem::path root = *dataRoot;
    const auto source = c.string("importFrom");
    Helper::Imported imported;
    try {
        std::filesystem::create_directories(root);
        // Held before anything is written there; the folder held so far is let go only once the
        // new one is ours.
        if (!rootLock_ || !rootLock_->holds(root))
            rootLock_ = DataRootLock::take(root);
        imported =
            Helper::importOnce(root, source ? std::optional<std::filesystem::path>(*source) : std::nullopt);
    } catch (const std::filesystem::filesystem_error &e) {
        context_.out.emitError(c.id, errorCode::dataRoot, e.code().message() + ": " + e.path1().string());
        return;
    } catch (const DataRootInUse &e) {
        context_.out.emitError(c.id, errorCode::dataRoot, e.what());
        return;
    }
    TextStores &stores = *context_.services.textStores;
    context_.configuringTextStores([&] {
        stores.configure({c.string("termsDir"), (root / "term-blocks.json").string(),
                          (root / "corrections.json").string(), (root / "user-terms.tsv").string(),
                          (root / "corrections-meta.json").string()},
                         false);
    });
    const Finalize options = Finalize::from(c.member("finalize"));
    const bool hotkey = c.boolean("hotkey").value_or(true);
    const bool sounds = c.boolean("sounds").value_or(true);
    std::optional<std::string> refusal;
    bool hotkeyActive = false;
    context_.onMain([&] {
        service.setSounds(sounds);
        refusal = service.enable(root, hotkey, test, options);
        hotkeyActive = service.hotkeyActive();
    });
    if (refusal) {
        context_.out.emitError(c.id, errorCode::busy, *refusal);
        return;
    }
    nlohmann::json ready = {{"dataRoot", root.string()},   {"imported", imported.dictations},
                            {"test", test.has_value()},    {"hotkey", hotkeyActive},
                            {"terms", stores.termCount()}, {"corrections", stores.correctionCount()}};
    // Only when the import left something behind: the front end can tell the user what. A name
    // the file system holds need not be UTF-8; its stray bytes read as U+FFFD, so the answer can
    // still be written.
    if (!imported.skipped.empty()) {
        nlohmann::json skipped = nlohmann::json::array();
        for (const std::string &name : imported.skipped)
            skipped.push_back(repairUtf8(name));
        ready["skipped"] = std::move(skipped);
    }
    context_.out.emit("dictationReady", c.id, std::move(ready));
}

void HotKeyDictationCommands::afterEnable(const Command &c) {
    const Finalize options = Finalize::from(c.member("finalize"));
    context_.onMain([&] {
        DictationService &service = *context_.services.dictation;
        if (!service.enabled()) {
            context_.out.emitError(c.id, errorCode::notEnabled, "send dictation.enable first");
            return;
        }
        try {
            if (c.cmd.starts_with("history."))
                history(c, service);
            else if (c.cmd.starts_with("corrections."))
                corrections(c, service);
            else
                dictation(c, service, options);
        } catch (const StoreWriteError &e) {
            // The data folder cannot take the change: nothing was changed.
            context_.out.emitError(c.id, errorCode::dataRoot, e.what());
        }
    });
}

void HotKeyDictationCommands::dictation(const Command &c, DictationService &service,
                                        const Finalize &options) {
    Out &out = context_.out;
    if (c.cmd == "dictation.toggle") {
        // A toggle that would start a dictation beside a service job is refused to its command.
        // Only the command loop (here, waiting for this command) admits service jobs, so the gate
        // cannot be taken between this look and the start.
        if (!service.hasLive() && !service.busy() && context_.gate.helper()) {
            out.emitError(c.id, errorCode::busy, "another job is running");
            return;
        }
        service.toggle();
    } else if (c.cmd == "dictation.cancel") {
        service.cancel();
    } else if (c.cmd == "dictation.setOptions") {
        service.setOptions(options);
        if (const auto sounds = c.boolean("sounds"))
            service.setSounds(*sounds);
        out.emit("ok", c.id, {{"cmd", c.cmd}, {"finalize", hotKeyFinalizeJson(service.options())}});
        return;
    } else if (c.cmd == "dictation.testEdit") {
        const auto text = hotKeyAnyText(c, "text");
        if (!text || !service.testEdit(*text)) {
            out.emitError(c.id, errorCode::badCommand, "dictation.testEdit needs \"text\" and test mode");
            return;
        }
    } else if (c.cmd == "copyLast") {
        out.emit("copied", c.id, {{"ok", service.copyLast()}});
        return;
    }
    out.emit("ok", c.id, {{"cmd", c.cmd}});
}

void HotKeyDictationCommands::history(const Command &c, DictationService &service) {
    Out &out = context_.out;
    if (c.cmd == "history.list") {
        service.reloadHistory();
        nlohmann::json items = nlohmann::json::array();
        for (const auto &item : service.historyItems())
            items.push_back(hotKeyHistoryItem(item));
        out.emit("history", c.id, {{"items", std::move(items)}});
    } else if (c.cmd == "history.update") {
        const nlohmann::json *given = c.member("item");
        const auto item = given ? Dictation::fromJson(*given) : std::nullopt;
        if (!item) {
            out.emitError(c.id, errorCode::badCommand, "history.update needs a Dictation \"item\"");
            return;
        }
        const auto updated = service.updateHistory(*item);
        if (!updated) {
            out.emitError(c.id, errorCode::notFound, "no dictation " + item->id);
            return;
        }
        if (updated->second > 0)
            out.emit("learned", std::nullopt, {{"swaps", updated->second}, {"from", "history"}});
        out.emit("historyChanged", c.id,
                 {{"item", hotKeyHistoryItem(updated->first)}, {"learned", updated->second}});
    } else if (c.cmd == "history.delete") {
        const auto id = hotKeyAnyText(c, "itemId");
        if (!id) {
            out.emitError(c.id, errorCode::badCommand, "history.delete needs \"itemId\"");
            return;
        }
        // Only an id the history holds reaches a folder removal.
        if (!service.deleteHistory(*id)) {
            out.emitError(c.id, errorCode::notFound, "no dictation " + *id);
            return;
        }
        out.emit("historyChanged", c.id, {{"removed", *id}});
    }
}

void HotKeyDictationCommands::corrections(const Command &c, DictationService &service) {
    Out &out = context_.out;
    TextStores &stores = *context_.services.textStores;
    nlohmann::json answer = nlohmann::json::object();
    if (c.cmd == "corrections.list") {
        (void)service.listCorrections();
        stores.enforceDisabled();
    } else if (c.cmd == "corrections.remove") {
        const auto from = hotKeyAnyText(c, "from");
        if (!from) {
            out.emitError(c.id, errorCode::badCommand, "corrections.remove needs \"from\"");
            return;
        }
        stores.forget(platform::text::UnicodeText::lowercased(*from));
    } else if (c.cmd == "corrections.add") {
        const auto from = hotKeyAnyText(c, "from");
        const auto to = hotKeyAnyText(c, "to");
        if (!from || !to || !stores.addByHand(*from, *to)) {
            out.emitError(c.id, errorCode::badCommand,
                          "corrections.add needs \"from\" and \"to\", different and not empty");
            return;
        }
    } else if (c.cmd == "corrections.setEnabled") {
        const auto from = hotKeyAnyText(c, "from");
        const auto on = c.boolean("on");
        if (!from || !on) {
            out.emitError(c.id, errorCode::badCommand, "corrections.setEnabled needs \"from\" and \"on\"");
            return;
        }
        const bool found = stores.setEnabled(
            platform::text::UnicodeText::lowercased(*from), *on, [&service] { service.finishFieldWatcher(); },
            [&service] { service.renewFieldWatcher(); });
        if (!found) {
            out.emitError(c.id, errorCode::notFound, "no rule " + *from);
            return;
        }
    } else if (c.cmd == "corrections.learn") {
        const auto source = hotKeyAnyText(c, "source");
        const std::string origin = source && hotKeyIsOrigin(*source) ? *source : "import";
        std::vector<std::pair<std::string, std::string>> pairs;
        if (const nlohmann::json *given = c.member("pairs"); given && given->is_array())
            for (const auto &pair : *given) {
                if (!pair.is_object())
                    continue;
                const auto before = pair.find("before");
                const auto after = pair.find("after");
                if (before != pair.end() && before->is_string() && after != pair.end() && after->is_string())
                    pairs.emplace_back(before->get<std::string>(), after->get<std::string>());
            }
        const auto learned = stores.learn(pairs, origin);
        if (!learned.empty())
            out.emit("learned", std::nullopt, {{"swaps", learned.size()}, {"from", origin}});
        nlohmann::json list = nlohmann::json::array();
        for (const auto &[wrong, right] : learned)
            list.push_back({{"from", wrong}, {"to", right}});
        answer["learned"] = std::move(list);
    }
    answer["rules"] = stores.ruleList();
    out.emit("corrections", c.id, std::move(answer));
}

} // namespace harkener
