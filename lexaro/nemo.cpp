// The C boundary: argument checks, ownership of returned strings, and no exception ever crossing
// into the caller (running out of memory gives NULL; any other internal failure stops the process).
#include "lexaro/nemo.h"

#include "lexaro/CustomRules.h"
#include "lexaro/Drivers.h"
#include "lexaro/Text.h"
#include "lexaro/fst/Languages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace lexaro {

namespace {

constexpr std::size_t kNemoDefaultMaxSpan = 16;

[[noreturn]] void internalFailure(const char *what) noexcept {
    std::fprintf(stderr, "lexaro: internal failure: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

template <class Work> auto atBoundary(Work work) noexcept -> decltype(work()) {
    try {
        return work();
    } catch (const std::bad_alloc &) {
        internalFailure("out of memory");
    } catch (const std::exception &e) {
        internalFailure(e.what());
    } catch (...) {
        internalFailure("unknown exception");
    }
}

std::optional<std::string_view> checkedArgument(const char *text) {
    if (text == nullptr)
        return std::nullopt;
    const std::string_view bytes(text);
    if (!text::isValidUtf8(bytes))
        return std::nullopt;
    return bytes;
}

char *handOver(const std::string &result) {
    if (result.find('\0') != std::string::npos)
        return nullptr;
    auto *copy = static_cast<char *>(std::malloc(result.size() + 1));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, result.data(), result.size() + 1);
    return copy;
}

// The normalising functions have an error value: running out of memory gives NULL, and the caller
// (a synthesis front end, say) goes on, where ending its process would lose all its work.
template <class Work> char *normalisingBoundary(Work work) noexcept {
    return atBoundary([&]() -> char * {
        try {
            return work();
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
    });
}

template <class Work> char *normaliseAtBoundary(const char *text, Work work) {
    return normalisingBoundary([&]() -> char * {
        const auto checked = checkedArgument(text);
        if (!checked)
            return nullptr;
        return handOver(work(*checked));
    });
}

} // namespace

} // namespace lexaro

extern "C" {

char *nemo_normalize(const char *text) {
    return lexaro::normaliseAtBoundary(text, [](std::string_view t) { return lexaro::normalize_inner(t); });
}

char *nemo_normalize_sentence(const char *text) {
    return lexaro::normaliseAtBoundary(text, [](std::string_view t) {
        return lexaro::normalize_sentence_inner(t, lexaro::kNemoDefaultMaxSpan, false, false);
    });
}

char *nemo_normalize_sentence_with_options(const char *text, int32_t aviation, uint32_t max_span,
                                           int32_t keep_second) {
    const std::size_t span = max_span == 0 ? lexaro::kNemoDefaultMaxSpan : max_span;
    return lexaro::normaliseAtBoundary(text, [&](std::string_view t) {
        return lexaro::normalize_sentence_inner(t, span, aviation != 0, keep_second != 0);
    });
}

char *nemo_tn_normalize(const char *text) {
    return lexaro::normaliseAtBoundary(text, [](std::string_view t) { return lexaro::tn_normalize(t); });
}

char *nemo_tn_normalize_sentence(const char *text) {
    return lexaro::normaliseAtBoundary(text, [](std::string_view t) {
        return lexaro::tn_normalize_sentence_with_max_span(t, lexaro::kNemoDefaultMaxSpan);
    });
}

char *nemo_tn_fst(const char *text, const char *lang) {
    return lexaro::normalisingBoundary([&]() -> char * {
        const auto checkedText = lexaro::checkedArgument(text);
        if (!checkedText)
            return nullptr;
        const auto code = lexaro::checkedArgument(lang);
        const auto entry = code ? lexaro::fst::language_entry(*code) : nullptr;
        if (entry == nullptr)
            return nullptr;
        return lexaro::handOver(entry(*checkedText));
    });
}

void nemo_add_rule(const char *spoken, const char *written) {
    lexaro::atBoundary([&] {
        const auto s = lexaro::checkedArgument(spoken);
        const auto w = lexaro::checkedArgument(written);
        if (s && w)
            lexaro::custom_rules::add_rule(*s, *w);
    });
}

bool nemo_remove_rule(const char *spoken) {
    return lexaro::atBoundary([&] {
        const auto s = lexaro::checkedArgument(spoken);
        return s ? lexaro::custom_rules::remove_rule(*s) : false;
    });
}

void nemo_clear_rules(void) {
    lexaro::atBoundary([] { lexaro::custom_rules::clear_rules(); });
}

size_t nemo_rule_count(void) {
    return lexaro::atBoundary([] { return lexaro::custom_rules::rule_count(); });
}

const char *nemo_version(void) {
    static const char kVersion[] = "0.3.0";
    return kVersion;
}

void nemo_free_string(char *s) {
    std::free(s);
}

} // extern "C"
