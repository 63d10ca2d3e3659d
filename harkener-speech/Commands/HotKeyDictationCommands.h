#pragma once
#include "harkener-speech/Commands/CommandContext.h"
#include "harkener-speech/DataRootLock.h"
#include "harkener-speech/DictationService.h"
#include "harkener-speech/Finalize.h"

#include <memory>

namespace harkener {

// "dictation.enable" and the commands it opens: "dictation.*", "history.*", "corrections.*" and
// "copyLast", answered by the hot-key dictation service.
class HotKeyDictationCommands {
public:
    explicit HotKeyDictationCommands(CommandContext &context) : context_(context) {}
    void addTo(CommandTable &table);

private:
    void enable(const Command &c);
    // The test object of "dictation.enable"; sends its error and returns false when it is unusable.
    bool readTest(const Command &c, std::optional<DictationTest> &test);
    void afterEnable(const Command &c);
    // These run on the main thread.
    void dictation(const Command &c, DictationService &service, const Finalize &options);
    void history(const Command &c, DictationService &service);
    void corrections(const Command &c, DictationService &service);

    CommandContext &context_;
    // The data folder of the last "dictation.enable", held for as long as the service uses it.
    std::unique_ptr<DataRootLock> rootLock_;
};

} // namespace harkener
