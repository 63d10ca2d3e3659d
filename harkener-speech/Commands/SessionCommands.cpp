#include "harkener-speech/Commands/SessionCommands.h"

#include "HarkenerCore/ModelLocation.h"
#include "harkener-speech/Commands/TextStoreCommands.h"
#include "harkener-speech/ErrorCodes.h"
#include "harkener-speech/Log.h"

#include <vector>

namespace harkener {

namespace fs = std::filesystem;
using nlohmann::json;

void SessionCommands::addTo(CommandTable &table) {
    table["hello"] = [this](const Command &c) { pong(c); };
    table["ping"] = [this](const Command &c) { pong(c); };
    table["load"] = [this](const Command &c) { load(c); };
    table["requestMicrophone"] = [this](const Command &c) { requestMicrophone(c); };
    table["status"] = [this](const Command &c) { context_.out.emit("status", c.id, status()); };
    table["accessibility"] = [this](const Command &c) { accessibility(c); };
}

void SessionCommands::pong(const Command &c) {
    context_.out.emit("pong", c.id, {{"protocol", protocolVersion}});
}

void SessionCommands::requestMicrophone(const Command &c) {
    Microphone &microphone = *context_.services.microphone;
    const bool granted = microphone.requestPermission();
    context_.out.emit("microphone", c.id,
                      {{"status", granted ? std::string("authorized") : microphone.status()}});
}

void SessionCommands::accessibility(const Command &c) {
    const bool prompt = c.boolean("prompt").value_or(false);
    bool trusted = false;
    context_.onMain([&] { trusted = context_.services.accessibility->isTrusted(prompt); });
    context_.out.emit("accessibility", c.id, {{"trusted", trusted}});
}

void SessionCommands::load(const Command &c) {
    std::shared_ptr<Engine> engine;
    bool loading = false;
    context_.withState([&](JobState &s) {
        engine = s.engine;
        loading = s.loading;
    });
    if (engine && !loading) {
        context_.out.emit("loaded", c.id, loadedFields(*engine, 0));
        return;
    }
    if (loading) {
        context_.out.emitError(c.id, errorCode::loading, "already loading");
        return;
    }
    const fs::path modelDir =
        c.string("modelDir").value_or(HarkenerCore::ModelLocation::defaultDirectory().string());
    const fs::path vadFile =
        c.string("vadFile").value_or(HarkenerCore::ModelLocation::defaultVadFile().string());
    const bool warmUp = c.boolean("warmUp").value_or(true);
    TextStorePaths paths = TextStoreCommands::pathsFrom(c);
    paths.termsDir = c.string("termsDir");
    context_.withState([](JobState &s) { s.loading = true; });
    try {
        context_.spawn([this, id = c.id, modelDir, vadFile, warmUp, paths](std::stop_token) {
            runLoad(id, modelDir, vadFile, warmUp, paths);
        });
    } catch (const std::exception &e) {
        // No task will clear `loading`: without this every later load would answer "already loading".
        loadFailed(c.id, e.what());
    }
}

void SessionCommands::loadFailed(const std::optional<std::string> &id, const std::string &failure) {
    context_.withState([&](JobState &s) {
        s.loadError = failure;
        s.loading = false;
    });
    try {
        context_.onMain([&] { context_.services.dictation->setModelState("mancante"); });
    } catch (const std::exception &e) {
        log(std::string("model state: ") + e.what());
    }
    context_.out.emitError(id, errorCode::modelMissing, failure);
}

void SessionCommands::runLoad(std::optional<std::string> id, fs::path modelDir, fs::path vadFile, bool warmUp,
                              TextStorePaths paths) {
    // Steps after the load itself must not keep "loaded" from being sent.
    const auto quietly = [](const char *what, auto &&step) {
        try {
            step();
        } catch (const std::exception &e) {
            log(std::string(what) + ": " + e.what());
        } catch (...) {
            log(std::string(what) + " failed");
        }
    };
    Services &services = context_.services;
    const auto started = context_.clock.now();
    std::shared_ptr<Engine> engine;
    std::optional<std::string> failure;
    try {
        engine = services.makeEngine(modelDir, vadFile);
        if (!engine)
            throw std::runtime_error("speech model not found in " + modelDir.string());
        engine->load();
    } catch (const std::exception &e) {
        failure = e.what();
    } catch (...) {
        failure = "speech model could not be loaded from " + modelDir.string();
    }
    if (failure) {
        loadFailed(id, *failure);
        return;
    }
    if (warmUp) {
        // A model set that cannot transcribe a second of silence would fail every job after it.
        try {
            engine->transcribe(std::vector<float>(16000, 0.0f));
        } catch (const std::exception &e) {
            failure =
                std::string("the speech model in ") + modelDir.string() + " failed its warm-up: " + e.what();
        } catch (...) {
            failure = std::string("the speech model in ") + modelDir.string() + " failed its warm-up";
        }
        if (failure) {
            loadFailed(id, *failure);
            return;
        }
    }
    quietly("text stores",
            [&] { context_.configuringTextStores([&] { services.textStores->configure(paths, false); }); });
    bool voiceDetector = false;
    quietly("voice detector", [&] {
        voiceDetector = engine->hasVoiceDetector();
        if (!voiceDetector)
            if (const auto problem = engine->voiceDetectorProblem())
                log("no voice detector, pieces are cut by length and energy: " + *problem);
    });
    context_.withState([&](JobState &s) {
        s.voiceDetector = voiceDetector;
        s.engine = engine;
        s.loadError.reset();
        s.loading = false;
    });
    quietly("model state", [&] {
        context_.onMain([&] {
            services.dictation->setEngine(engine);
            services.dictation->setModelState("pronto");
        });
    });
    const double seconds = std::chrono::duration<double>(context_.clock.now() - started).count();
    context_.out.emit("loaded", id, loadedFields(*engine, seconds));
}

json SessionCommands::loadedFields(const Engine &engine, double seconds) {
    const bool voiceDetector = context_.withState([](JobState &s) { return s.voiceDetector; });
    return {{"modelDir", engine.modelDirectory().string()},
            {"voiceDetector", voiceDetector},
            {"terms", context_.services.textStores->termCount()},
            {"corrections", context_.services.textStores->correctionCount()},
            {"seconds", seconds}};
}

json SessionCommands::status() {
    std::shared_ptr<Engine> engine;
    json fields = json::object();
    context_.withState([&](JobState &s) {
        engine = s.engine;
        fields["protocol"] = protocolVersion;
        fields["loaded"] = s.engine != nullptr;
        fields["loading"] = s.loading;
        fields["loadError"] = textOrNull(s.loadError);
        fields["recording"] = s.live != nullptr;
        fields["busy"] = s.busy;
        fields["fileJob"] = s.fileJob.has_value();
        fields["voiceDetector"] = s.voiceDetector;
    });
    fields["microphone"] = context_.services.microphone->status();
    fields["modelDir"] =
        engine ? engine->modelDirectory().string() : HarkenerCore::ModelLocation::defaultDirectory().string();
    fields["terms"] = context_.services.textStores->termCount();
    fields["corrections"] = context_.services.textStores->correctionCount();
    return fields;
}

} // namespace harkener
