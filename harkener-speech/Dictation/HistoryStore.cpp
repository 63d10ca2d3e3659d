#include "harkener-speech/Dictation/HistoryStore.h"

#include "HarkenerCore/AtomicFile.h"
#include "HarkenerCore/CorrectionStore.h"
#include "harkener-speech/Log.h"
#include "harkener-speech/StoreWriteError.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <system_error>

namespace harkener {

namespace {

bool historyDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string historyLocalStamp(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buffer;
}

} // namespace

HistoryStore::HistoryStore(std::filesystem::path root, WallClock now)
    : root_(std::move(root)), now_(std::move(now)) {
    if (!now_)
        now_ = [] { return std::chrono::system_clock::now(); };
}

bool HistoryStore::isHistoryId(std::string_view id) {
    if (id.size() < 15 || !historyDigits(id.substr(0, 8)) || id[8] != '-' || !historyDigits(id.substr(9, 6)))
        return false;
    if (id.size() == 15)
        return true;
    const auto suffix = id.substr(16);
    return id[15] == '-' && historyDigits(suffix) && suffix.size() <= 9 && suffix[0] != '0' &&
           !(suffix.size() == 1 && suffix[0] == '1');
}

void HistoryStore::insertFront(const Dictation &item) {
    handedOut_.erase(item.id);
    items_.insert(items_.begin(), item);
}

void HistoryStore::reload() {
    std::vector<Dictation> found;
    std::error_code ec;
    std::vector<std::filesystem::path> folders;
    for (std::filesystem::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec))
        folders.push_back(it->path());
    for (const auto &folder : folders) {
        const std::string name = folder.filename().string();
        if (!isHistoryId(name))
            continue;
        auto text = HarkenerCore::AtomicFile::read(folder / "entry.json");
        if (!text)
            continue;
        auto json = nlohmann::json::parse(*text, nullptr, false);
        auto item = Dictation::fromJson(json);
        // An id that is not its folder's name would later point a removal somewhere else.
        if (item && item->id == name)
            found.push_back(std::move(*item));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Dictation &a, const Dictation &b) { return a.date > b.date; });
    items_ = std::move(found);
}

HistoryStore::Recording HistoryStore::newRecording() {
    const std::string base = historyLocalStamp(now_());
    auto taken = [&](const std::string &id) {
        std::error_code ec;
        return handedOut_.count(id) > 0 ||
               std::any_of(items_.begin(), items_.end(), [&](const Dictation &d) { return d.id == id; }) ||
               std::filesystem::exists(root_ / id, ec);
    };
    std::string id = base;
    for (int n = 2; taken(id); ++n)
        id = base + "-" + std::to_string(n);
    handedOut_.insert(id);
    return {id, root_ / id / "audio.m4a"};
}

std::optional<std::filesystem::path> HistoryStore::write(const Dictation &item, bool flushNow) {
    if (!isHistoryId(item.id))
        return std::nullopt;
    const auto file = root_ / item.id / "entry.json";
    // JSON has no form for it: written as null, the entry would be unreadable on the next reload.
    if (!std::isfinite(item.seconds))
        throw StoreWriteError(file.string(), "\"seconds\" is not a finite number");
    saveStoreFile(file, item.json().dump(2, ' ', false, nlohmann::json::error_handler_t::replace), flushNow);
    return file;
}

void HistoryStore::save(const Dictation &item) {
    write(item, true);
}

std::optional<std::filesystem::path> HistoryStore::saveUnflushed(const Dictation &item) {
    return write(item, false);
}

void HistoryStore::update(const Dictation &item) {
    save(item);
    auto it = std::find_if(items_.begin(), items_.end(), [&](const Dictation &d) { return d.id == item.id; });
    if (it != items_.end())
        *it = item;
}

void HistoryStore::discard(const std::string &id) {
    if (!isHistoryId(id))
        return;
    handedOut_.erase(id);
    std::error_code ec;
    std::filesystem::remove_all(root_ / id, ec);
}

void HistoryStore::remove(const std::string &id) {
    if (!isHistoryId(id))
        return;
    std::error_code ec;
    std::filesystem::remove_all(root_ / id, ec);
    if (ec)
        throw StoreWriteError((root_ / id).string(), ec.message());
    handedOut_.erase(id);
    std::erase_if(items_, [&](const Dictation &d) { return d.id == id; });
}

int HistoryStore::learnFromCorrections(HarkenerCore::CorrectionStore &store) {
    int total = 0;
    for (std::size_t k = 0; k < items_.size(); ++k) {
        const Dictation item = items_[k];
        if (!item.wrong || item.corrected.empty() || item.corrected == item.text ||
            (item.learned && *item.learned == item.corrected))
            continue;
        // A correction whose rules or mark cannot be saved stays unmarked and is learned again later.
        try {
            total += static_cast<int>(store.learn(item.text, item.corrected).size());
            Dictation marked = item;
            marked.learned = item.corrected;
            update(marked);
        } catch (const StoreWriteError &e) {
            log("the correction of dictation " + item.id + " is not learned yet: " + e.what());
            break;
        }
    }
    return total;
}

} // namespace harkener
