#pragma once
#include <mutex>

namespace harkener {

// Keeps a service audio job and a hot-key dictation from running at the same time. The
// service writes only the helper flag, the hot-key dictation only the dictation flag. A side
// takes its flag with tryTake…, which looks at the other flag and sets its own in one locked
// step: two sides that check and set apart could both see the other free and both record.
class JobGate {
public:
    static JobGate &shared();

    // Sets the helper flag unless a dictation holds the gate; whether it did.
    bool tryTakeHelper();
    // Sets the dictation flag unless a service job holds the gate; whether it did.
    bool tryTakeDictation();
    void setHelper(bool running);
    void setDictation(bool running);
    bool helper() const;
    bool dictation() const;

private:
    mutable std::mutex mutex_;
    bool helper_ = false;
    bool dictation_ = false;
};

} // namespace harkener
