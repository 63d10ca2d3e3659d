#include "EnglishSentences.h"

#include <cstdint>
#include <random>

namespace lexaro::bench {

namespace {

// Each template's "#" is replaced by a value of its kind, in order.
constexpr const char *kEnglishTemplates[] = {
    "The ticket costs # and the upgrade another #.",
    "Add # of flour and # of sugar, then bake for # minutes.",
    "She finished # in the race; her brother came #.",
    "The rate rose to # last year, up from # in the spring.",
    "About # of the students, roughly # of them, passed.",
    "We drove # at # before the storm.",
    "The company raised # in its # round of funding.",
    "Mix # cups of water with # of salt.",
    "On the # floor there are # rooms, each # wide.",
    "Prices start at # and rise to # for the deluxe model.",
    "The bridge is # long and carries # cars a day.",
    "Call extension # and ask for the # form.",
    "It weighed # when it arrived, # less than promised.",
    "The recipe asks for # of butter (about #) and # eggs.",
    "Our team scored # points, the # best result this season.",
    "Rent is # a month, or # with parking.",
    "The file is # and the download ran at #.",
    "He ran the last # in # seconds, a # personal best.",
    "Temperatures fell to # overnight, then climbed to #.",
    "The loan of # carries interest of # per year.",
};

// Templates rich in dates, times, telephone numbers, addresses, ranges and abbreviations.
constexpr const char *kEnglishDatedTemplates[] = {
    "On # at #, call # or write to #.",       "Dr. Smith works # and sees patients from # on weekdays.",
    "The # (#) were fun, said Mr. Jones.",    "See # for the schedule of #.",
    "The meeting moved from # to # at #.",    "Prices rose # between # and #, approx. # overall.",
    "Her flight leaves # at # from gate #.",  "Send the report to # before # or phone #.",
    "Sales in # grew # compared with the #.", "The museum covers # to # and opens at # daily.",
};

enum class EnglishValueKind { money, measure, fraction, ordinal, decimal, cardinal };
enum class EnglishDatedKind { date, time, telephone, electronic, range };

// Which value each "#" of a dated template takes, cycling through the kinds.
EnglishDatedKind datedKindFor(int sentence, int slot) {
    return static_cast<EnglishDatedKind>((sentence + slot) % 5);
}

std::string englishDatedValue(EnglishDatedKind kind, std::mt19937 &random) {
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<std::uint32_t>(n)); };
    auto digits = [&](int count) {
        std::string s;
        for (int i = 0; i < count; ++i)
            s.push_back(static_cast<char>('0' + below(10)));
        return s;
    };
    static const char *const kBenchMonths[] = {"January", "Feb.",   "March", "Apr", "May",      "June",
                                               "Jul",     "August", "Sept.", "Oct", "November", "Dec."};
    static const char *const kBenchDayHalves[] = {"am", "pm", "a.m.", "p.m.", "AM", "PM"};
    static const char *const kBenchZones[] = {"", "", " EST", " GMT", " UTC", " pst"};
    static const char *const kBenchHosts[] = {"example.com",    "nvidia.com",           "mail.example.org",
                                              "news.bbc.co.uk", "developer.nvidia.com", "shop.example.de"};
    static const char *const kBenchPaths[] = {"", "/index.html", "/en-us/drivers", "/docs/api.json",
                                              "/a/b.jpg"};
    const int year = 1900 + below(130);
    switch (kind) {
    case EnglishDatedKind::date:
        switch (below(5)) {
        case 0:
            return std::string(kBenchMonths[below(12)]) + " " + std::to_string(1 + below(28)) + ", " +
                   std::to_string(year);
        case 1:
            return std::to_string(1 + below(12)) + "/" + std::to_string(1 + below(28)) + "/" +
                   std::to_string(year);
        case 2:
            return std::to_string(year - year % 10) + "s";
        case 3:
            return std::to_string(1 + below(28)) + "th " + kBenchMonths[below(12)] + " " +
                   std::to_string(year);
        default:
            return std::to_string(year + (year % 100 == 0 ? 1 : 0));
        }
    case EnglishDatedKind::time:
        return below(2) == 0 ? std::to_string(1 + below(12)) + ":" + std::to_string(10 + below(50)) + " " +
                                   kBenchDayHalves[below(6)] + kBenchZones[below(6)]
                             : std::to_string(below(24)) + ":0" + std::to_string(below(10));
    case EnglishDatedKind::telephone:
        return below(2) == 0 ? "(" + digits(3) + ") " + digits(3) + "-" + digits(4)
                             : "+" + std::to_string(1 + below(50)) + " " + digits(3) + " " + digits(3) + " " +
                                   digits(4);
    case EnglishDatedKind::electronic:
        return below(2) == 0 ? "john.smith" + std::to_string(below(100)) + "@" + kBenchHosts[below(6)]
                             : std::string(below(2) == 0 ? "https://" : "www.") + kBenchHosts[below(6)] +
                                   kBenchPaths[below(5)];
    case EnglishDatedKind::range:
        switch (below(4)) {
        case 0:
            return std::to_string(1 + below(20)) + "-" + std::to_string(21 + below(80)) + " kg";
        case 1:
            return std::to_string(year) + "-" + std::to_string(year + 1 + below(20));
        case 2:
            return "$" + std::to_string(1 + below(50)) + "-$" + std::to_string(51 + below(500));
        default:
            return std::to_string(1 + below(9)) + "-" + std::to_string(1 + below(9));
        }
    }
    return {};
}

// Which value each "#" of a template takes, cycling through the kinds.
EnglishValueKind kindFor(int sentence, int slot) {
    return static_cast<EnglishValueKind>((sentence + slot) % 6);
}

std::string englishValue(EnglishValueKind kind, std::mt19937 &random) {
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<std::uint32_t>(n)); };
    static const char *const kBenchUnits[] = {"km", "kg", "m", "lbs", "°C", "%", "mph", "GB", "mg/kg", "ft"};
    static const char *const kBenchCurrencies[] = {"$", "€", "£", "US$"};
    static const char *const kBenchSuffixes[] = {"th", "st", "nd", "rd"};
    switch (kind) {
    case EnglishValueKind::money:
        return std::string(kBenchCurrencies[below(4)]) + std::to_string(1 + below(5000)) +
               (below(2) == 0 ? "." + std::to_string(10 + below(90)) : (below(3) == 0 ? " million" : ""));
    case EnglishValueKind::measure:
        return std::to_string(1 + below(900)) + (below(3) == 0 ? "." + std::to_string(below(10)) : "") + " " +
               kBenchUnits[below(10)];
    case EnglishValueKind::fraction:
        return below(2) == 0 ? std::to_string(1 + below(9)) + "/" + std::to_string(2 + below(14))
                             : std::to_string(1 + below(5)) + " 1/2";
    case EnglishValueKind::ordinal: {
        const int n = 1 + below(120);
        const int last = n % 100 >= 11 && n % 100 <= 13 ? 0 : n % 10;
        return std::to_string(n) + kBenchSuffixes[last >= 1 && last <= 3 ? last : 0];
    }
    case EnglishValueKind::decimal:
        return std::to_string(below(100)) + "." + std::to_string(below(1000)) +
               (below(4) == 0 ? " billion" : "");
    case EnglishValueKind::cardinal:
        return below(3) == 0 ? "-" + std::to_string(below(100000)) : std::to_string(below(10000));
    }
    return {};
}

} // namespace

const std::vector<std::string> &englishBenchSentences() {
    static const std::vector<std::string> sentences = [] {
        std::mt19937 random(150);
        std::vector<std::string> out;
        constexpr int kSentenceCount = 200;
        for (int i = 0; i < kSentenceCount; ++i) {
            const std::string pattern = kEnglishTemplates[i % std::size(kEnglishTemplates)];
            std::string sentence;
            int slot = 0;
            for (char c : pattern) {
                if (c == '#')
                    sentence += englishValue(kindFor(i, slot++), random);
                else
                    sentence += c;
            }
            out.push_back(sentence);
        }
        for (int i = 0; i < kSentenceCount; ++i) {
            std::string sentence;
            int slot = 0;
            for (const char *c = kEnglishDatedTemplates[i % std::size(kEnglishDatedTemplates)]; *c != 0;
                 ++c) {
                if (*c == '#')
                    sentence += englishDatedValue(datedKindFor(i, slot++), random);
                else
                    sentence += *c;
            }
            out.push_back(sentence);
        }
        return out;
    }();
    return sentences;
}

} // namespace lexaro::bench
