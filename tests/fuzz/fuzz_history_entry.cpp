// Arbitrary bytes as a dictation's entry.json in the history folder, read as the dictation reads
// its history when it is switched on. An entry that loads survives its own save, the learning from
// its correction and the next reload.
#include "harkener-speech/Dictation/Dictation.h"
#include "harkener-speech/Dictation/HistoryStore.h"
#include "tests/fuzz/StoreFuzzFolder.h"

#include "HarkenerCore/CorrectionStore.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const storefuzz::Folder &folder = storefuzz::Folder::get();
    folder.clear();
    const std::string bytes(storefuzz::capped(data, size));
    static constexpr const char *kId = "20260101-120000";
    folder.write(std::string("history/") + kId + "/entry.json", bytes);

    harkener::HistoryStore history(folder.path() / "history", &storefuzz::fixedNow);
    history.reload();
    if (history.items().empty())
        return 0;
    const harkener::Dictation item = history.items().front();
    const auto again =
        harkener::Dictation::fromJson(nlohmann::json::parse(item.json().dump(2, ' ', false,
                                                                             nlohmann::json::error_handler_t::replace),
                                                            nullptr, false));
    if (!again || *again != item)
        std::abort(); // a save would write what the next reload cannot read

    HarkenerCore::CorrectionStore corrections(folder.path() / "corrections.json", &storefuzz::fixedNow,
                                              [](const std::string &) {});
    history.learnFromCorrections(corrections);
    const harkener::Dictation learned = history.items().front();
    history.reload();
    if (history.items().size() != 1 || history.items().front() != learned)
        std::abort(); // the entry did not survive its rewrite
    return 0;
}
