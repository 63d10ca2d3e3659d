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

enum class EnglishValueKind { money, measure, fraction, ordinal, decimal, cardinal };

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
        return out;
    }();
    return sentences;
}

} // namespace lexaro::bench
