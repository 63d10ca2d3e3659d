#pragma once
#include <mutex>

namespace harkener {

// Keeps a service audio job and a hot-key dictation from running at the same time. The
// service writes only the helper flag, the hot-key dictation only the dictation flag.
class JobGate {
public:
    static JobGate &shared();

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
