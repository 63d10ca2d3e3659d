#include "harkener-speech/Helper.h"

#include "HarkenerCore/LiveAudioSource.h"
#include "harkener-speech/ErrorCodes.h"
#include "harkener-speech/Log.h"
#include "harkener-speech/NotAvailable.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace harkener {

Helper::Helper(Services services, Out &out, platform::sys::RunLoop &mainLoop, JobGate &gate,
               const platform::sys::Clock &clock)
    : context_(std::move(services), out, mainLoop, gate, clock) {
    session_.addTo(table_);
    dictation_.addTo(table_);
    hotKeyDictation_.addTo(table_);
    fileJobs_.addTo(table_);
    meetings_.addTo(table_);
    textStores_.addTo(table_);
}

Helper::~Helper() {
    // Job tasks call into the families: they end before any family does.
    context_.stopJobs();
}

namespace {

namespace fs = std::filesystem;

// What an entry of the old folder is when it is none of the things the import copies.
std::string importKindOf(fs::file_type type) {
    switch (type) {
    case fs::file_type::fifo:
        return "a named pipe";
    case fs::file_type::socket:
        return "a socket";
    case fs::file_type::block:
    case fs::file_type::character:
        return "a device";
    default:
        return "not a file, a folder or a link";
    }
}

// Copies one entry of the old folder (a folder with all it holds, or a file) to `to`. A link is
// copied as what it leads to: a copied link would dangle when relative, and when absolute keep the
// dictation in the old folder, changed and deleted there. What cannot be taken from the old folder
// (a link that leads nowhere or back into a folder being copied, a pipe, an unreadable file) is
// skipped and noted by its path below `base`; a failure to write the new copy throws. `open` holds
// the folders being copied, as the file system names them.
void importEntry(const fs::path &from, const fs::path &to, const fs::path &base,
                 std::vector<std::string> &skipped, std::vector<fs::path> &open) {
    const auto skip = [&](const std::string &why) {
        const std::string name = from.lexically_relative(base).generic_string();
        log("dictation.enable: " + from.string() + " is not imported: " + why);
        skipped.push_back(name);
    };
    std::error_code ec;
    const fs::file_status status = fs::status(from, ec);
    if (ec) {
        if (fs::is_symlink(fs::symlink_status(from, ec)))
            return skip("it is a link that cannot be followed");
        return skip(ec.message());
    }
    switch (status.type()) {
    case fs::file_type::regular:
        // A file that cannot be opened is the old folder's fault, not the new one's.
        if (!std::ifstream(from, std::ios::binary))
            return skip("it cannot be read");
        fs::copy_file(from, to);
        return;
    case fs::file_type::directory: {
        const fs::path real = fs::canonical(from, ec);
        if (ec)
            return skip(ec.message());
        if (std::find(open.begin(), open.end(), real) != open.end())
            return skip("it is a link back into " + real.string() + ", which is being copied");
        fs::directory_iterator it(from, ec);
        if (ec)
            return skip(ec.message());
        fs::create_directory(to);
        std::vector<fs::path> entries;
        for (fs::directory_iterator end; !ec && it != end; it.increment(ec))
            entries.push_back(it->path());
        if (ec)
            return skip(ec.message());
        std::sort(entries.begin(), entries.end()); // skipped entries are named in a stable order
        open.push_back(real);
        for (const fs::path &entry : entries)
            importEntry(entry, to / entry.filename(), base, skipped, open);
        open.pop_back();
        return;
    }
    default:
        return skip(importKindOf(status.type()));
    }
}

void importEntry(const fs::path &from, const fs::path &to, const fs::path &base,
                 std::vector<std::string> &skipped) {
    std::vector<fs::path> open;
    importEntry(from, to, base, skipped, open);
}

} // namespace

Helper::Imported Helper::importOnce(const fs::path &root, const std::optional<fs::path> &source) {
    fs::create_directories(root);
    const fs::path history = root / "history";
    Imported imported;
    std::error_code ec;
    // A history that is a link leading nowhere is the user's to mend: neither an import nor a new
    // folder may take its place, and the error names it rather than a folder of ours.
    if (fs::is_symlink(fs::symlink_status(history, ec)) && !fs::exists(history, ec))
        throw fs::filesystem_error("the history is a link that leads nowhere", history,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    if (!fs::exists(history, ec) && source && fs::is_directory(*source / "history", ec)) {
        // The copy becomes the history only when whole: a history folder is what marks the import
        // done, and a copy cut short would hide the rest of the old history for good.
        const fs::path partial = root / ".history-import";
        fs::remove_all(partial); // left by an import that was killed
        // An old history that cannot be listed at all is an import to try again, not an empty one.
        (void)fs::directory_iterator(*source / "history");
        try {
            // What is imported is copied, also when the old folder only links to it: a link would
            // make the new data the old folder's, changed and deleted there and gone with it.
            importEntry(*source / "history", partial, *source, imported.skipped);
            // Whatever stands at the new name, a dangling link too, is the new folder's own.
            for (const char *name : {"corrections.json", "term-blocks.json"})
                if (fs::exists(fs::symlink_status(*source / name, ec)) &&
                    !fs::exists(fs::symlink_status(root / name, ec)))
                    importEntry(*source / name, root / name, *source, imported.skipped);
            fs::rename(partial, history);
        } catch (...) {
            std::error_code ignored;
            fs::remove_all(partial, ignored);
            throw;
        }
        for (fs::directory_iterator it(history, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory(ec) && fs::exists(it->path() / "entry.json", ec))
                ++imported.dictations;
    }
    fs::create_directories(history);
    return imported;
}

void Helper::waitForJobs() {
    context_.waitForJobs();
}

Helper::Next Helper::handle(const Command &c) {
    if (c.cmd.starts_with("systemAudio.")) {
        try {
            context_.services.systemAudio->handle(c);
        } catch (const NotAvailable &e) {
            context_.out.emitError(c.id, errorCode::notImplemented, e.what());
        } catch (const std::exception &e) {
            log("command " + c.cmd + " failed: " + e.what());
            context_.out.emitError(c.id, errorCode::badCommand, "command " + c.cmd + " failed: " + e.what());
        }
        return Next::proceed; // the family does not touch the job state
    }
    if (c.cmd == "quit") {
        shutdown();
        return Next::quit;
    }
    try {
        // Refused before any handler sees it: cut at the NUL, the path would name another file.
        if (const auto member = c.pathWithNul())
            context_.out.emitError(c.id, errorCode::badCommand, "\"" + *member + "\" holds a NUL byte");
        else
            dispatch(c);
    } catch (const NotAvailable &e) {
        context_.out.emitError(c.id, errorCode::notImplemented, e.what());
    } catch (const std::exception &e) {
        // Handlers report their own failures; a stray one still gets an answer to its command.
        log("command " + c.cmd + " failed: " + e.what());
        context_.out.emitError(c.id, errorCode::badCommand, "command " + c.cmd + " failed: " + e.what());
    }
    context_.endCommand();
    return Next::proceed;
}

std::vector<std::string> Helper::commandNames() const {
    std::vector<std::string> names{"quit"};
    for (const auto &entry : table_)
        names.push_back(entry.first);
    return names;
}

void Helper::dispatch(const Command &c) {
    if (auto handler = table_.find(c.cmd); handler != table_.end())
        handler->second(c);
    else
        context_.out.emitError(c.id, errorCode::unknownCommand, "unknown command " + c.cmd);
}

nlohmann::json Helper::status() {
    return session_.status();
}

nlohmann::json Helper::loadedFields(const Engine &engine, double seconds) {
    return session_.loadedFields(engine, seconds);
}

void Helper::syncGate() {
    context_.syncGate();
}

void Helper::shutdown() {
    try {
        context_.services.systemAudio->stopAll();
    } catch (const std::exception &e) {
        log(std::string("system audio stop: ") + e.what());
    }
    context_.onMain([&] { context_.services.dictation->cancelLive(); });
    context_.cancelMeeting();
    std::shared_ptr<HarkenerCore::LiveAudioSource> recorder;
    context_.withState([&](JobState &s) { recorder = s.recorder; });
    // Every job ends here rather than with the process: what a job made is its own to remove (a
    // diarization's sample file) or close (a recording), and nothing of it is sent any more.
    context_.endAllJobs();
    // The recording of a dictation, closed whole whatever its loop did.
    if (recorder) {
        try {
            recorder->stop();
        } catch (const std::exception &e) {
            log(std::string("recorder stop: ") + e.what());
        }
    }
    // An edit of the last pasted text still watched is learned now: after a restart nothing
    // remembers what was pasted.
    context_.onMain([&] {
        if (context_.services.dictation && context_.services.dictation->enabled())
            context_.services.dictation->finishFieldWatcher();
    });
    // The process ends without destructors: held-back counters are written now.
    try {
        context_.services.textStores->flush();
    } catch (const std::exception &e) {
        log(std::string("text stores flush: ") + e.what());
    }
    context_.out.flush();
}

} // namespace harkener
