#include "DuzezorEduzu/Shared/Download/HFClient.h"

#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "platform/net/URLComponents.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <vector>

namespace DuzezorEduzu {

namespace {

std::atomic<bool> offline{false};

bool isSpaceOrBreak(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes UTF-8. Strict: nullopt on any invalid sequence. Lenient: U+FFFD for each bad byte.
std::optional<std::u32string> decodeUTF8(std::string_view bytes, bool strict) {
    std::u32string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        int length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
        char32_t c = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        bool ok = length > 0 && i + static_cast<std::size_t>(length) <= bytes.size();
        for (int k = 1; ok && k < length; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
            ok = (b & 0xC0) == 0x80;
            c = (c << 6) | (b & 0x3F);
        }
        if (ok) {
            const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = c >= minimum[length] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        }
        if (!ok) {
            if (strict)
                return std::nullopt;
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(c);
        i += static_cast<std::size_t>(length);
    }
    return out;
}

std::u32string trimmed(const std::u32string &text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && isSpaceOrBreak(text[begin]))
        ++begin;
    while (end > begin && isSpaceOrBreak(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string encodeUTF8(const std::u32string &text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string asciiLower(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimASCII(std::string_view text, std::string_view characters) {
    while (!text.empty() && characters.find(text.front()) != std::string_view::npos)
        text.remove_prefix(1);
    while (!text.empty() && characters.find(text.back()) != std::string_view::npos)
        text.remove_suffix(1);
    return std::string(text);
}

// "EEE, dd MMM yyyy HH:mm:ss zzz" in English, GMT.
std::optional<std::time_t> parseHTTPDate(const std::string &text) {
    static const char *days[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    static const char *months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};
    char day[4] = {}, month[4] = {}, zone[8] = {};
    int dd = 0, yyyy = 0, hh = 0, mm = 0, ss = 0, consumed = 0;
    if (std::sscanf(text.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %7[A-Za-z]%n", day, &dd, month,
                    &yyyy, &hh, &mm, &ss, zone, &consumed) != 8 ||
        static_cast<std::size_t>(consumed) != text.size())
        return std::nullopt;
    bool knownDay = false;
    for (const char *name : days)
        knownDay = knownDay || asciiLower(day) == name;
    int monthIndex = -1;
    for (int i = 0; i < 12; ++i)
        if (asciiLower(month) == months[i])
            monthIndex = i;
    const std::string z = asciiLower(zone);
    if (!knownDay || monthIndex < 0 || (z != "gmt" && z != "utc" && z != "ut") || dd < 1 || dd > 31 ||
        hh > 23 || mm > 59 || ss > 60)
        return std::nullopt;
    std::tm parts{};
    parts.tm_mday = dd;
    parts.tm_mon = monthIndex;
    parts.tm_year = yyyy - 1900;
    parts.tm_hour = hh;
    parts.tm_min = mm;
    parts.tm_sec = ss;
    return timegm(&parts);
}

} // namespace

bool HFClient::offlineMode() {
    return offline.load();
}
void HFClient::setOfflineMode(bool on) {
    offline.store(on);
}

std::optional<std::string> HFClient::huggingFaceToken() {
    for (const char *name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"})
        if (const char *value = std::getenv(name))
            return std::string(value);
    return std::nullopt;
}

std::optional<std::string> HFClient::nextPageURL(const platform::net::HttpResponseHead &response) {
    const auto header = response.headers.value("Link");
    if (!header)
        return std::nullopt;
    std::string_view rest = *header;
    while (true) {
        const auto open = rest.find('<');
        if (open == std::string_view::npos)
            return std::nullopt;
        const auto close = rest.find('>', open + 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        const std::string target(rest.substr(open + 1, close - open - 1));
        const auto comma = rest.find(',', close + 1);
        const std::string parameters = asciiLower(std::string(rest.substr(
            close + 1, comma == std::string_view::npos ? std::string_view::npos : comma - close - 1)));
        const auto rel = parameters.find("rel=");
        if (rel != std::string::npos) {
            std::string value = parameters.substr(rel + 4);
            value = value.substr(0, value.find(';'));
            value = trimASCII(trimASCII(value, " \t\r\n"), "\"");
            std::size_t start = 0;
            bool next = false;
            while (start <= value.size()) {
                const auto space = value.find(' ', start);
                const std::string piece =
                    value.substr(start, space == std::string::npos ? std::string::npos : space - start);
                next = next || piece == "next";
                if (space == std::string::npos)
                    break;
                start = space + 1;
            }
            if (next) {
                // A relative target is resolved against the page it came from.
                auto resolved = response.url.empty() ? std::optional<std::string>(target)
                                : target.empty()
                                    ? std::optional<std::string>(response.url)
                                    : platform::net::URLComponents::resolve(response.url, target);
                if (!resolved || !platform::net::URLComponents::parse(*resolved))
                    return std::nullopt;
                return resolved;
            }
        }
        if (comma == std::string_view::npos || comma + 1 >= rest.size())
            return std::nullopt;
        rest = rest.substr(comma + 1);
    }
}

bool HFClient::looksLikeHTML(std::string_view bytes) {
    const auto decoded = decodeUTF8(bytes.substr(0, 512), false);
    std::u32string text = trimmed(*decoded);
    for (char32_t &c : text)
        if (c < 0x80)
            c = static_cast<char32_t>(std::tolower(static_cast<int>(c)));
    const std::string head = encodeUTF8(text);
    return head.starts_with("<!doctype html") || head.starts_with("<html") || head.starts_with("<?xml");
}

void HFClient::validateJSONResponse(std::string_view bytes, const std::string &path) {
    std::string head;
    bool decoded = false;
    if (auto text = decodeUTF8(bytes.substr(0, 512), true)) {
        head = encodeUTF8(trimmed(*text));
        decoded = true;
    }
    if ((decoded && head.starts_with("<")) || looksLikeHTML(bytes))
        throw DownloadError::htmlErrorResponse(path, decoded ? prefixCharacters(head, 100) : std::string());
}

std::optional<double> HFClient::retryAfter(const platform::net::HttpResponseHead &response,
                                           std::chrono::system_clock::time_point now) {
    const auto header = response.headers.value("Retry-After");
    if (!header)
        return std::nullopt;
    const std::string &value = *header;
    if (!value.empty() && !std::isspace(static_cast<unsigned char>(value.front()))) {
        char *end = nullptr;
        const double seconds = std::strtod(value.c_str(), &end);
        if (end == value.c_str() + value.size())
            return (std::isnan(seconds) || seconds < 0) ? 0.0 : seconds;
    }
    if (auto moment = parseHTTPDate(value)) {
        // The clock holds about 292 years either side of 1970; a date outside that (a server can send
        // any year) is compared in seconds instead of overflowing the conversion.
        using namespace std::chrono;
        constexpr auto limit = duration_cast<seconds>(system_clock::duration::max()).count();
        if (*moment <= -limit || *moment >= limit)
            return std::max(0.0, static_cast<double>(*moment) - duration<double>(now.time_since_epoch()).count());
        return std::max(0.0, duration<double>(system_clock::from_time_t(*moment) - now).count());
    }
    return std::nullopt;
}

std::string HFClient::prefixCharacters(std::string_view text, std::size_t count) {
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters)
        return std::string(text.substr(0, count));
    characters->setText(unicode);
    int32_t end = characters->first();
    for (std::size_t i = 0; i < count; ++i) {
        const int32_t next = characters->next();
        if (next == icu::BreakIterator::DONE)
            break;
        end = next;
    }
    std::string out;
    unicode.tempSubString(0, end).toUTF8String(out);
    return out;
}

} // namespace DuzezorEduzu
