#pragma once
#include "harkener-speech/Dictation/Dictation.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace HarkenerCore {
class CorrectionStore;
}

namespace harkener {

// The dictation history on disk: one folder per dictation under `root`, holding "entry.json"
// and the recording "audio.m4a". Used on the main thread only. A save, an update or a removal
// that the disk does not take throws StoreWriteError naming the file and the reason, and leaves
// the list as it was; read errors and the removals of discard are ignored.
class HistoryStore {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;
    struct Recording {
        std::string id;
        std::filesystem::path audio;
    };

    explicit HistoryStore(std::filesystem::path root, WallClock now = {});

    const std::filesystem::path &root() const { return root_; }
    // Newest first after a reload.
    const std::vector<Dictation> &items() const { return items_; }
    // Puts a newly saved record in front.
    void insertFront(const Dictation &item);

    // Every readable entry whose id is its folder's name, newest first; equal dates keep the
    // order of the listing.
    void reload();
    // A fresh id from the local time, "yyyyMMdd-HHmmss", with "-2", "-3", ... added when that id
    // is taken in memory or on disk; creates nothing.
    Recording newRecording();
    void save(const Dictation &item);
    // Saves a new record without waiting for the disk; returns the file to `AtomicFile::flush`
    // afterwards, none for an id not of the history's form.
    std::optional<std::filesystem::path> saveUnflushed(const Dictation &item);
    // Saves the item and replaces the first item with its id.
    void update(const Dictation &item);
    // Deletes the folder of the id with everything in it; only ids of the history's own form.
    void discard(const std::string &id);
    // Deletes the folder of the id and drops its items.
    void remove(const std::string &id);
    // Learns every corrected item whose correction was not learned yet; marks it learned even
    // when nothing was learned. Returns the number of learned rules. A rule or a mark that cannot
    // be saved is logged and ends the round; the item is learned again next time.
    int learnFromCorrections(HarkenerCore::CorrectionStore &store);

    // "yyyyMMdd-HHmmss", optionally followed by "-" and a number from 2 on.
    static bool isHistoryId(std::string_view id);

private:
    std::filesystem::path root_;
    WallClock now_;
    std::vector<Dictation> items_;
    std::set<std::string> handedOut_; // ids of recordings not yet saved or discarded

    std::optional<std::filesystem::path> write(const Dictation &item, bool flushNow);
};

} // namespace harkener
