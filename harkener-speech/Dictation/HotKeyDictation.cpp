#include "harkener-speech/Dictation/HotKeyDictation.h"

#include "harkener-speech/Dictation/TestLevels.h"
#include "harkener-speech/ErrorCodes.h"
#include "harkener-speech/LevelBox.h"
#include "harkener-speech/Log.h"
#include "harkener-speech/Rounding.h"
#include "harkener-speech/StoreWriteError.h"

#include "HarkenerCore/AtomicFile.h"
#include "HarkenerCore/CorrectionStore.h"
#include "HarkenerCore/UnicodeText.h"

#include <utility>

namespace harkener {

namespace {

nlohmann::json hotKeyLevelsEvent(float level, const std::vector<float> &peaks) {
    nlohmann::json rounded = nlohmann::json::array();
    for (float p : peaks)
        rounded.push_back(roundToFourDecimals(p));
    return {{"level", roundToFourDecimals(level)}, {"peaks", std::move(rounded)}};
}

} // namespace

HotKeyDictation::HotKeyDictation(Parts parts)
    : parts_(std::move(parts)), gate_(parts_.gate ? *parts_.gate : JobGate::shared()),
      panel_(std::make_shared<PanelEvents>(parts_.loop, parts_.out)),
      paster_(parts_.loop, parts_.desktop.clipboard, parts_.desktop.paste, parts_.desktop.focus) {}

HotKeyDictation::~HotKeyDictation() {
    if (live_)
        live_->cancel();
    std::vector<Worker> workers;
    {
        std::lock_guard lock(workersMutex_);
        workers.swap(workers_);
    }
    for (auto &w : workers)
        if (w.thread.joinable())
            w.thread.join();
}

void HotKeyDictation::offLoop(std::function<void()> work) {
    std::lock_guard lock(workersMutex_);
    std::erase_if(workers_, [](Worker &w) {
        if (!w.finished->load())
            return false;
        w.thread.join();
        return true;
    });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([work = std::move(work), finished] {
                            work();
                            *finished = true;
                        }),
                        finished});
}

void HotKeyDictation::play(const char *sound) {
    if (!test_ && sounds_ && parts_.desktop.sounds)
        parts_.desktop.sounds->play(sound);
}

void HotKeyDictation::publishState() {
    gate_.setDictation(live_ != nullptr || busy_);
    parts_.out.emit("dictationState", std::nullopt, {{"recording", live_ != nullptr}, {"busy", busy_}});
}

std::shared_ptr<HarkenerCore::CorrectionStore> HotKeyDictation::correctionStore() {
    if (auto store = parts_.textStores ? parts_.textStores->corrections() : nullptr)
        return store;
    if (!ownCorrections_ && dataRoot_)
        ownCorrections_ = std::make_shared<HarkenerCore::CorrectionStore>(*dataRoot_ / "corrections.json");
    return ownCorrections_;
}

std::shared_ptr<FieldWatcher> HotKeyDictation::makeFieldWatcher() {
    auto watcher = std::make_shared<FieldWatcher>(parts_.loop, parts_.desktop.focus, correctionStore());
    std::weak_ptr<HotKeyDictation> weak = weak_from_this();
    Out &out = parts_.out;
    watcher->onLearned = [weak, &out](const FieldWatcher::Pairs &pairs) {
        if (auto self = weak.lock()) {
            self->panel_->show();
            self->panel_->flash("Imparato: " + pairs.front().first + " \u2192 " + pairs.front().second,
                                flashSeconds);
        }
        out.emit("learned", std::nullopt, {{"swaps", pairs.size()}, {"from", "field"}});
    };
    return watcher;
}

FieldWatcher &HotKeyDictation::fieldWatcher() {
    if (!fieldWatcher_)
        fieldWatcher_ = makeFieldWatcher();
    return *fieldWatcher_;
}

void HotKeyDictation::finishFieldWatcher() {
    fieldWatcher().finish();
}

void HotKeyDictation::renewFieldWatcher() {
    fieldWatcher_ = makeFieldWatcher();
}

std::optional<std::string> HotKeyDictation::enable(const std::filesystem::path &dataRoot, bool hotkey,
                                                   std::optional<DictationTest> test,
                                                   const Finalize &options) {
    if (live_ || busy_)
        return "a dictation is in progress";
    dataRoot_ = dataRoot;
    test_ = std::move(test);
    options_ = options;
    ownCorrections_.reset();
    history_ = std::make_unique<HistoryStore>(dataRoot / "history", parts_.wallClock);
    history_->reload();
    finishFieldWatcher();
    renewFieldWatcher();
    if (test_ || !hotkey) {
        hotkey_.reset();
    } else if (!hotkey_) {
        std::weak_ptr<HotKeyDictation> weak = weak_from_this();
        platform::sys::RunLoop &loop = parts_.loop;
        auto monitor = std::make_shared<HotkeyMonitor>(
            loop,
            [weak, &loop] {
                loop.post([weak] {
                    if (auto self = weak.lock())
                        self->toggle();
                });
            },
            [weak] {
                if (auto self = weak.lock())
                    self->desktopLost("the display went away: the hot key is off until dictation.enable");
            });
        // Without a watch no monitor is kept, so the next enable asks the desktop again.
        if (monitor->start(*parts_.desktop.keys))
            hotkey_ = std::move(monitor);
        else
            reportDesktop("the desktop refused to watch the keyboard: the hot key is off");
    }
    enabled_ = true;
    publishState();
    return std::nullopt;
}

void HotKeyDictation::reportDesktop(const std::string &message) {
    log(message);
    parts_.out.emitError(std::nullopt, errorCode::desktopUnavailable, message);
}

void HotKeyDictation::desktopLost(const std::string &message) {
    hotkey_.reset();
    if (escapeKey_)
        escapeKey_->unregister();
    reportDesktop(message);
}

void HotKeyDictation::toggle() {
    if (!live_) {
        start();
        return;
    }
    if (current_ && parts_.loop.clock().now() - current_->started < toggleGuard)
        return; // a chord right after the start does not stop the recording
    stop();
}

void HotKeyDictation::discardCurrent() {
    if (history_ && current_ && !current_->saved)
        history_->discard(current_->id);
}

void HotKeyDictation::cancel() {
    if (!live_ && !busy_)
        return;
    if (!current_)
        return;
    ++generation_;
    if (escapeKey_)
        escapeKey_->unregister();
    if (auto loop = std::move(live_)) {
        live_.reset();
        offLoop([loop] { loop->cancel(); });
    }
    recorder_.reset();
    busy_ = false;
    // A record the finishing task already saved stays: it is in memory and the front end has it.
    discardCurrent();
    current_.reset();
    publishState();
    parts_.out.emit("panel", std::nullopt, {{"state", "hide"}});
    play("Funk");
}

void HotKeyDictation::endOfService() {
    if (parts_.desktop.clipboard)
        parts_.desktop.clipboard->handOff();
}

void HotKeyDictation::cancelLive() {
    // The process is ending: only the microphone and the loop stop. A dictation being finished
    // still records into its history file, which must be closed whole before the process ends.
    if (live_)
        live_->cancel();
    if (recorder_)
        recorder_->stop();
}

bool HotKeyDictation::testEdit(const std::string &text) {
    if (!test_)
        return false;
    if (fieldWatcher().testing())
        fieldWatcher().setLastSegment(text);
    return true;
}

std::optional<std::pair<Dictation, int>> HotKeyDictation::updateHistory(const Dictation &item) {
    if (!history_)
        return std::nullopt;
    const auto &items = history_->items();
    auto stored =
        std::find_if(items.begin(), items.end(), [&](const Dictation &d) { return d.id == item.id; });
    if (stored == items.end())
        return std::nullopt;
    Dictation copy = *stored;
    std::string corrected = HarkenerCore::UnicodeText::trimmedWhiteSpace(std::string_view(item.corrected));
    copy.corrected = corrected == copy.text ? std::string() : corrected;
    copy.wrong = !copy.corrected.empty();
    history_->update(copy);
    int learned = 0;
    if (auto store = parts_.textStores ? parts_.textStores->corrections() : nullptr)
        learned = history_->learnFromCorrections(*store);
    for (const auto &d : history_->items())
        if (d.id == copy.id)
            return std::make_pair(d, learned);
    return std::make_pair(copy, learned);
}

bool HotKeyDictation::deleteHistory(const std::string &id) {
    if (!history_)
        return false;
    const auto &items = history_->items();
    if (std::none_of(items.begin(), items.end(), [&](const Dictation &d) { return d.id == id; }))
        return false;
    history_->remove(id);
    return true;
}

std::vector<HarkenerCore::CorrectionRule> HotKeyDictation::listCorrections() {
    auto store = parts_.textStores ? parts_.textStores->corrections() : nullptr;
    if (!store)
        return {};
    if (history_)
        history_->learnFromCorrections(*store);
    return store->all();
}

void HotKeyDictation::reloadHistory() {
    if (history_)
        history_->reload();
}

std::vector<Dictation> HotKeyDictation::historyItems() {
    return history_ ? history_->items() : std::vector<Dictation>{};
}

bool HotKeyDictation::copyLast() {
    if (!lastText_)
        return false;
    if (test_)
        return true;
    parts_.desktop.clipboard->clear();
    parts_.desktop.clipboard->write({{{platform::desktop::Clipboard::plainText, *lastText_}}});
    return true;
}

void HotKeyDictation::start() {
    if (busy_)
        return;
    if (!history_ || !engine_ || modelState_ != "pronto") {
        panel_->show();
        panel_->flash(modelState_ == "mancante" ? "Modello vocale mancante" : "Modello in caricamento…",
                      flashSeconds);
        return;
    }
    if (!test_ && (!parts_.microphone || parts_.microphone->status() != "authorized")) {
        panel_->show();
        panel_->flash("Consenti il microfono in Impostazioni ▸ Permessi", flashSeconds);
        return;
    }
    // The check and the taking are one step, as on the service's side. Whatever way start ends,
    // the flag then says what runs: a start that made no recording gives the gate back.
    if (!gate_.tryTakeDictation()) {
        parts_.out.emitError(std::nullopt, "busy", "another job is running");
        return;
    }
    struct GiveBack {
        JobGate &gate;
        const HotKeyDictation &self;
        ~GiveBack() { gate.setDictation(self.live_ != nullptr || self.busy_); }
    } giveBack{gate_, *this};
    finishFieldWatcher();
    if (auto store = parts_.textStores ? parts_.textStores->corrections() : nullptr) {
        const int learned = history_->learnFromCorrections(*store);
        if (learned > 0)
            parts_.out.emit("learned", std::nullopt, {{"swaps", learned}, {"from", "history"}});
    }
    const auto recording = history_->newRecording();
    std::shared_ptr<HarkenerCore::LiveAudioSource> source;
    if (!test_) {
        auto box = std::make_shared<LevelBox>();
        Out &out = parts_.out;
        // The recorder a failure comes from, known once it is made (before it starts).
        const auto made = std::make_shared<const HarkenerCore::LiveAudioSource *>(nullptr);
        std::weak_ptr<HotKeyDictation> weak = weak_from_this();
        platform::sys::RunLoop &runLoop = parts_.loop;
        try {
            source = parts_.makeRecorder(
                recording.audio, [box](float level) { box->store(level); },
                [box, &out](const std::vector<float> &peaks) {
                    out.emit("levels", std::nullopt, hotKeyLevelsEvent(box->load(), peaks));
                },
                [weak, made, &runLoop](const std::string &failure) {
                    runLoop.post([weak, recorder = *made, failure] {
                        auto self = weak.lock();
                        // A cancel meanwhile, or another dictation: not this one's to tell.
                        if (self && self->current_ && self->recorder_.get() == recorder)
                            self->reportLoss(failure);
                    });
                });
            *made = source.get();
        } catch (const std::exception &) {
            panel_->flash("Microfono non disponibile", flashSeconds);
            return;
        }
    } else {
        try {
            source = parts_.makeFileSource(test_->micFile, 20, 1, recording.audio);
        } catch (const std::exception &) {
            panel_->flash("Microfono non disponibile", flashSeconds);
            return;
        }
    }
    auto loop = parts_.makeLiveLoop(engine_, source);
    recorder_ = source;
    live_ = loop;
    current_ = Current{recording.id,
                       recording.audio,
                       parts_.desktop.front ? parts_.desktop.front->name() : std::nullopt,
                       parts_.loop.clock().now(),
                       std::chrono::floor<std::chrono::seconds>(
                           parts_.wallClock ? parts_.wallClock() : std::chrono::system_clock::now()),
                       false,
                       false};
    currentMic_ = !test_ && parts_.defaultInputName ? parts_.defaultInputName() : std::nullopt;
    panel_->show();
    if (!test_) {
        if (!escapeKey_) {
            std::weak_ptr<HotKeyDictation> weak = weak_from_this();
            platform::sys::RunLoop &runLoop = parts_.loop;
            escapeKey_ = std::make_unique<EscapeKey>(parts_.desktop.escape, [weak, &runLoop] {
                runLoop.post([weak] {
                    if (auto self = weak.lock())
                        self->cancel();
                });
            });
        }
        escapeKey_->enable();
    }
    publishState();
    play("Tink");
    if (test_)
        startTestLevels(test_->micFile, loop);
    std::weak_ptr<HotKeyDictation> weak = weak_from_this();
    parts_.loop.post([weak, loop] {
        try {
            loop->start();
        } catch (const std::exception &) {
            auto self = weak.lock();
            if (!self || self->live_ != loop)
                return;
            self->live_.reset();
            self->recorder_.reset();
            if (self->escapeKey_)
                self->escapeKey_->unregister();
            self->publishState();
            self->panel_->flash("Microfono non disponibile", flashSeconds);
        }
    });
}

void HotKeyDictation::reportLoss(const std::string &failure) {
    if (!current_)
        return;
    // The history recording lives in the data folder: one that can no longer be written (a full
    // disk) is the folder's fault, and a later loss of the microphone is still told.
    const bool historyFailure = recorder_ && recorder_->recordingFailure() == failure;
    bool &told = historyFailure ? current_->historyFailureReported : current_->lossReported;
    if (std::exchange(told, true))
        return;
    if (historyFailure) {
        log("the hot-key dictation's history recording failed: " + failure);
        parts_.out.emitError(std::nullopt, errorCode::dataRoot, failure);
        return;
    }
    log("the hot-key dictation's microphone failed: " + failure);
    parts_.out.emitError(std::nullopt, errorCode::microphoneUnavailable, failure);
}

void HotKeyDictation::startTestLevels(const std::filesystem::path &file,
                                      const std::shared_ptr<LiveLoop> &loop) {
    auto table = TestLevels::read(file);
    if (!table)
        return;
    auto levels = std::make_shared<TestLevels>(std::move(*table));
    auto timer = std::make_shared<platform::sys::RunLoop::TimerId>(0);
    std::weak_ptr<HotKeyDictation> weak = weak_from_this();
    std::weak_ptr<LiveLoop> weakLoop = loop;
    platform::sys::RunLoop &runLoop = parts_.loop;
    *timer = runLoop.postEvery(replayPoll, [weak, weakLoop, levels, timer, &runLoop] {
        auto self = weak.lock();
        auto running = weakLoop.lock();
        if (!self || !running || self->live_ != running) {
            runLoop.cancel(*timer);
            return;
        }
        self->parts_.out.emit("levels", std::nullopt, levels->nextTick());
    });
}

void HotKeyDictation::stop() {
    if (!live_ || !current_)
        return;
    Finishing job{generation_, std::move(live_), nullptr, currentMic_};
    live_.reset();
    busy_ = true;
    panel_->setWorking();
    publishState();
    play("Pop");
    if (test_)
        job.testSource = std::dynamic_pointer_cast<FileAudioSource>(recorder_);
    awaitReplay(std::move(job));
}

void HotKeyDictation::awaitReplay(Finishing job) {
    // A replay whose file stopped reading never gets done: it is transcribed as far as it went and
    // the failure reported with the result.
    if (job.testSource && !job.testSource->done() && !job.testSource->failure() &&
        job.generation == generation_) {
        std::weak_ptr<HotKeyDictation> weak = weak_from_this();
        parts_.loop.postAfter(replayPoll, [weak, job = std::move(job)]() mutable {
            if (auto self = weak.lock())
                self->awaitReplay(std::move(job));
        });
        return;
    }
    transcribe(std::move(job));
}

void HotKeyDictation::transcribe(Finishing job) {
    std::weak_ptr<HotKeyDictation> weak = weak_from_this();
    platform::sys::RunLoop &loop = parts_.loop;
    offLoop([weak, &loop, job = std::move(job)]() mutable {
        std::optional<LiveLoop::Result> result;
        try {
            result = job.loop->finish();
        } catch (const std::exception &e) {
            // The panel only says that it failed; the reason goes to the log.
            log(std::string("the dictation could not be transcribed: ") + e.what());
        }
        loop.post([weak, job = std::move(job), result = std::move(result)]() mutable {
            if (auto self = weak.lock())
                self->transcribed(std::move(job), std::move(result));
        });
    });
}

void HotKeyDictation::transcribed(Finishing job, std::optional<LiveLoop::Result> result) {
    if (!result) {
        if (job.generation == generation_)
            panel_->flash("Trascrizione non riuscita", flashSeconds);
        endFinishing(job.generation);
        return;
    }
    if (job.generation != generation_ || !current_) {
        // Cancelled meanwhile; the cancel already removed the folder.
        endFinishing(job.generation);
        return;
    }
    // The microphone lost mid-dictation, or a history recording that could not be written: the
    // text so far is kept and pasted, and the front end learns why it may stop short (now, unless
    // it was told as it happened). The file's failure is told apart from the microphone's.
    if (recorder_) {
        const auto history = recorder_->recordingFailure();
        if (history)
            reportLoss(*history);
        if (const auto failure = recorder_->failure(); failure && failure != history)
            reportLoss(*failure);
    }
    const std::string final =
        parts_.textStores ? parts_.textStores->finalText(result->raw, options_).text : result->raw;
    if (result->seconds < shortestKept) {
        discardCurrent();
        parts_.out.emit("panel", std::nullopt, {{"state", "hide"}});
        endFinishing(job.generation);
        return;
    }
    Dictation record;
    record.id = current_->id;
    record.date = current_->date;
    record.seconds = result->seconds;
    record.text = final;
    record.app = current_->app;
    record.raw = result->raw;
    record.mic = job.mic;
    std::optional<std::string> unsaved;
    if (history_) {
        // The text is pasted without waiting for the disk; the record reaches it right after.
        try {
            if (auto written = history_->saveUnflushed(record))
                offLoop([file = *written] { HarkenerCore::AtomicFile::flush(file); });
        } catch (const StoreWriteError &e) {
            unsaved = e.what();
        }
        // Kept for this session either way, with its recording.
        history_->insertFront(record);
        current_->saved = true;
    }
    if (unsaved) {
        // Not announced as added: it would be gone from the history with the next start.
        log("the dictation is not kept in the history: " + *unsaved);
        parts_.out.emitError(std::nullopt, errorCode::dataRoot, *unsaved);
    } else {
        parts_.out.emit("historyAdded", std::nullopt, {{"item", record.json()}});
    }
    if (final.empty()) {
        panel_->flash("Nessuna voce rilevata", flashSeconds);
        endFinishing(job.generation);
        return;
    }
    lastText_ = final;
    parts_.out.emit("panel", std::nullopt, {{"state", "hide"}});
    if (test_) {
        parts_.out.emit("pasted", std::nullopt, {{"text", final}, {"outcome", "event"}});
        fieldWatcher().finish();
        fieldWatcher().startTesting(final);
        endFinishing(job.generation);
        return;
    }
    pasteAndWatch(std::move(job), final);
}

void HotKeyDictation::pasteAndWatch(Finishing job, const std::string &final) {
    std::weak_ptr<HotKeyDictation> weak = weak_from_this();
    Out &out = parts_.out;
    const uint64_t generation = job.generation;
    paster_.paste(final, [weak, &out, final, generation](Paster::Outcome outcome) {
        out.emit("pasted", std::nullopt, {{"text", final}, {"outcome", Paster::name(outcome)}});
        if (auto self = weak.lock()) {
            if (outcome == Paster::Outcome::notSent)
                self->desktopLost("the display went away: the text was not pasted and the hot key is off");
            self->fieldWatcher().watch(final);
            self->endFinishing(generation);
        }
    });
}

void HotKeyDictation::endFinishing(uint64_t generation) {
    if (generation == generation_) {
        busy_ = false;
        recorder_.reset();
        if (escapeKey_)
            escapeKey_->unregister();
    }
    publishState();
}

} // namespace harkener
