#include "harkener-speech/Dictation/FieldWatcher.h"

#include "HarkenerCore/CorrectionStore.h"
#include "HarkenerCore/UnicodeText.h"
#include "harkener-speech/Log.h"
#include "harkener-speech/StoreWriteError.h"

namespace harkener {

namespace {

std::u16string watcherUtf16(const std::string &text) {
    auto u = icu::UnicodeString::fromUTF8(text);
    return std::u16string(reinterpret_cast<const char16_t *>(u.getBuffer()),
                          static_cast<std::size_t>(u.length()));
}

std::string watcherUtf8(const std::u16string &text) {
    icu::UnicodeString u(reinterpret_cast<const UChar *>(text.data()), static_cast<int32_t>(text.size()));
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool watcherBlank(const std::u16string &text) {
    icu::UnicodeString u(reinterpret_cast<const UChar *>(text.data()), static_cast<int32_t>(text.size()));
    return HarkenerCore::UnicodeText::trimmedWhiteSpace(u).isEmpty();
}

} // namespace

FieldWatcher::FieldWatcher(platform::sys::RunLoop &loop,
                           std::shared_ptr<platform::desktop::FocusedField> focus,
                           std::shared_ptr<HarkenerCore::CorrectionStore> store)
    : loop_(loop), focus_(std::move(focus)), store_(std::move(store)), started_(loop.clock().now()) {}

FieldWatcher::~FieldWatcher() {
    if (timer_)
        loop_.cancel(timer_);
}

bool FieldWatcher::watch(const std::string &pastedText) {
    finish();
    auto element = focus_->focused();
    if (!element)
        return false;
    auto value = focus_->value(*element);
    if (!value)
        return false;
    const std::u16string pasted = watcherUtf16(pastedText);
    const std::size_t length = pasted.size();
    std::optional<std::size_t> location;
    if (auto caret = focus_->caret(*element);
        caret && *caret >= static_cast<int64_t>(length) && *caret <= static_cast<int64_t>(value->size())) {
        const auto c = static_cast<std::size_t>(*caret);
        if (value->compare(c - length, length, pasted) == 0)
            location = c - length;
    }
    if (!location) {
        const auto found = value->rfind(pasted);
        if (found == std::u16string::npos)
            return false;
        location = found;
    }
    element_ = element;
    pasted_ = pasted;
    const std::size_t beforeUnits = std::min(*location, contextUnits);
    before_ = value->substr(*location - beforeUnits, beforeUnits);
    const std::size_t end = *location + length;
    after_ = value->substr(end, std::min(value->size() - end, contextUnits));
    lastSegment_ = pasted;
    started_ = loop_.clock().now();
    std::weak_ptr<FieldWatcher> weak = weak_from_this();
    timer_ = loop_.postEvery(pollInterval, [weak] {
        if (auto self = weak.lock())
            self->poll();
    });
    return true;
}

void FieldWatcher::poll() {
    if (!element_) {
        finish();
        return;
    }
    auto focused = focus_->focused();
    if (focused && *focused == *element_ && loop_.clock().now() - started_ < watchLimit) {
        auto value = focus_->value(*element_);
        if (value && !watcherBlank(*value)) {
            if (auto segment = locate(*value))
                lastSegment_ = std::move(segment);
            return;
        }
    }
    finish();
}

std::optional<std::u16string> FieldWatcher::locate(const std::u16string &value) const {
    std::size_t start = 0;
    if (!before_.empty()) {
        const auto found = value.find(before_);
        if (found == std::u16string::npos)
            return std::nullopt;
        start = found + before_.size();
    }
    std::size_t end = value.size();
    if (!after_.empty()) {
        const auto found = value.find(after_, start);
        if (found == std::u16string::npos)
            return std::nullopt;
        end = found;
    }
    if (end < start)
        return std::nullopt;
    return value.substr(start, end - start);
}

void FieldWatcher::finish() {
    if (timer_) {
        loop_.cancel(timer_);
        timer_ = 0;
    }
    if ((element_ || testing_) && lastSegment_ && *lastSegment_ != pasted_ && store_) {
        // A rule the file cannot take is not learned; the dictation goes on.
        try {
            auto pairs = store_->learn(watcherUtf8(pasted_), watcherUtf8(*lastSegment_));
            if (!pairs.empty() && onLearned)
                onLearned(pairs);
        } catch (const StoreWriteError &e) {
            log(std::string("a correction of the pasted text is not learned: ") + e.what());
        }
    }
    element_.reset();
    lastSegment_.reset();
    testing_ = false;
}

void FieldWatcher::startTesting(const std::string &pasted) {
    testing_ = true;
    pasted_ = watcherUtf16(pasted);
    lastSegment_ = pasted_;
}

void FieldWatcher::setLastSegment(const std::string &text) {
    lastSegment_ = watcherUtf16(text);
}

} // namespace harkener
