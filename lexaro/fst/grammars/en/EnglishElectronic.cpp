#include "lexaro/fst/grammars/en/EnglishElectronic.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace lexaro::fst::grammars::en {

namespace cx = compiler;

namespace {

using ElectronicWords = std::vector<const char *>;
using ElectronicDigits = std::vector<std::string>;

const ElectronicWords kProtocolWords{"http", "https", "www", "ftp"};
const ElectronicWords kGenericEndings{"com", "org", "net", "edu", "gov", "mil", "int", "info", "biz", "io"};
const ElectronicWords kCountryEndings{"de", "fr", "it", "sm", "uk", "us", "ca", "au", "jp", "cn", "ru", "es",
                                      "nl", "se", "no", "fi", "dk", "pl", "br", "in", "mx", "kr", "ch", "at",
                                      "be", "pt", "gr", "ie", "cz", "hu", "ro", "tr", "za", "nz", "sg", "hk"};
const ElectronicWords kBrandWords{"nvidia", "cuda", "dgx", "rtx", "basepod"};
const ElectronicWords kUpperExtensions{"html", "htm", "xml", "css", "json", "php", "asp", "sql"};
const ElectronicWords kKnownWords{"drive",     "sim",     "early", "access", "program",    "rtx",
                                  "developer", "basepod", "cuda",  "cv",     "enterprise", "services",
                                  "nvidia",    "dgx",     "pro",   "help"};
constexpr std::string_view kElectronicLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kElectronicDigits = "0123456789";
// ASCII marks a label drops; the separators, "@", the spoken symbols and the quotation mark are not here.
constexpr std::string_view kDroppedMarks = "!#$%'()*,;<=>?[\\]^`{|}";

cx::Fst electronicWordsIn(const ElectronicWords &words, bool capitals) {
    std::vector<cx::Fst> parts;
    for (const char *word : words)
        parts.push_back(capitals ? anyCaseWordInCapitals(word) : anyCaseWord(word));
    return cx::unite(parts);
}

cx::Fst electronicLetters() {
    return cx::charClass(kElectronicLetters);
}

// One all-letter word: split into known words, spelled in capitals or kept in lower case.
cx::Fst electronicCaseWord(bool expand, bool isTld) {
    std::vector<cx::Fst> special;
    if (expand && !isTld) {
        std::vector<cx::Fst> entries;
        for (const char *word : kKnownWords) {
            const bool brand = std::find_if(kBrandWords.begin(), kBrandWords.end(), [&](const char *b) {
                                   return std::string_view(b) == word;
                               }) != kBrandWords.end();
            entries.push_back(brand ? anyCaseWordInCapitals(word) : anyCaseWord(word));
        }
        const cx::Fst entry = cx::unite(entries);
        special.push_back(cx::concat({entry, cx::plus(cx::concat({cx::insert(" "), entry}))}));
    }
    special.push_back(cx::concat({cx::erase(anyCaseWord("jpg")), cx::insert("jpeg")}));
    special.push_back(electronicWordsIn(kProtocolWords, true));
    if (expand)
        special.push_back(electronicWordsIn(kBrandWords, true));
    special.push_back(electronicWordsIn(kCountryEndings, expand || isTld));
    if (isTld)
        special.push_back(electronicWordsIn(kGenericEndings, false));
    const cx::Fst specialWords = cx::optimize(cx::unite(special));
    const cx::Fst others = cx::difference(cx::plus(electronicLetters()), specialWords);
    const cx::Fst generic = cx::compose(others, cx::plus(isTld && expand ? upperLetter() : lowerLetter()));
    return cx::optimize(cx::unite({specialWords, generic}));
}

// One label: all letters goes to the word rule; otherwise letter runs, digit names and symbol words
// with blanks between them (the driver squeezes the blanks), other marks dropped.
cx::Fst electronicLabel(const ElectronicDigits &digitWords, bool expand, bool isTld,
                        std::string_view dropped) {
    std::vector<cx::Fst> others;
    for (int d = 0; d < 10; ++d)
        others.push_back(cx::cross(std::string(1, static_cast<char>('0' + d)),
                                   " " + digitWords[static_cast<std::size_t>(d)] + " "));
    for (const auto &[symbol, word] : {std::pair{"&", " ampersand "},
                                       {"+", " plus "},
                                       {"-", " dash "},
                                       {"_", " underscore "},
                                       {"~", " tilde "}})
        others.push_back(cx::cross(symbol, word));
    others.push_back(cx::erase(cx::charClass(dropped)));
    const cx::Fst other = cx::unite(others);
    const cx::Fst run = cx::concat({cx::insert(" "), electronicCaseWord(expand, false), cx::insert(" ")});
    const cx::Fst mixed =
        cx::concat({cx::optional(run), cx::plus(cx::concat({cx::plus(other), cx::optional(run)}))});
    return cx::optimize(cx::unite({electronicCaseWord(expand, isTld), mixed}));
}

// Runs between ".", "/" and ":" as labels, the separators as words; a last run after "." that is a
// file extension of the list is spelled.
cx::Fst electronicRemainder(const ElectronicDigits &digits, bool expand) {
    const cx::Fst run = electronicLabel(digits, expand, false, kDroppedMarks);
    const cx::Fst separator =
        cx::unite({cx::cross(".", " dot "), cx::cross("/", " slash "), cx::cross(":", " colon ")});
    const cx::Fst pieces =
        cx::concat({cx::optional(run), cx::closure(cx::concat({separator, cx::optional(run)}))});
    std::vector<cx::Fst> extensions;
    for (const char *extension : kUpperExtensions)
        extensions.push_back(anyCaseWordInCapitals(extension));
    const cx::Fst spelledEnding = cx::concat({pieces, cx::cross(".", " dot "), cx::unite(extensions)});
    return cx::optimize(cx::unite({pieces, cx::weighted(spelledEnding, cx::kPrefer)}));
}

// Host labels joined by " dot ", the last one read as an ending; then an optional path.
cx::Fst electronicHost(const ElectronicDigits &digits, bool expand, bool emptyLabels) {
    const std::string dropped = std::string(kDroppedMarks) + ":";
    const cx::Fst inner = electronicLabel(digits, expand, false, dropped);
    const cx::Fst last = electronicLabel(digits, expand, true, dropped);
    const cx::Fst dot = cx::cross(".", " dot ");
    if (emptyLabels)
        return cx::concat({cx::closure(cx::concat({cx::optional(inner), dot})), cx::optional(last)});
    return cx::concat({cx::closure(cx::concat({inner, dot})), last});
}

cx::Fst electronicSlashPath(const ElectronicDigits &digits, bool expand) {
    return cx::concat({cx::cross("/", " slash "), electronicRemainder(digits, expand)});
}

} // namespace

ClassGrammar electronicClass(const EnglishNumbers &n) {
    const ElectronicDigits &digits = n.digitWords;
    const cx::Fst letters = cx::plus(electronicLetters());
    const cx::Fst anything = cx::closure(cx::sigma());

    // 'Read/Write', 'read / write', but not 'and/or'.
    const cx::Fst slash = cx::concat({optionalBlanks(), cx::cross("/", " slash "), optionalBlanks()});
    const cx::Fst piece = cx::compose(letters, cx::plus(lowerLetter()));
    const cx::Fst slashWordsAll = cx::concat({piece, cx::plus(cx::concat({slash, piece}))});
    const cx::Fst slashWords =
        tagValue("path", cx::compose(cx::difference(cx::projectInput(slashWordsAll), anyCaseWord("and/or")),
                                     slashWordsAll));

    // IPv4: four groups of one to three digits, digit by digit.
    const cx::Fst group = cx::compose(cx::unite({digitRun(1), digitRun(2), digitRun(3)}), n.spelled);
    const cx::Fst dot = cx::cross(".", " dot ");
    const cx::Fst ipv4 = tagValue("domain", cx::concat({group, dot, group, dot, group, dot, group}));

    // E-mail addresses: the local part's labels between full stops, then the host and path, expanded.
    const std::string localDropped = std::string(kDroppedMarks) + "/:";
    const cx::Fst localLabel = cx::optional(electronicLabel(digits, true, false, localDropped));
    const cx::Fst email = cx::concat(
        {tagValue("username", cx::concat({localLabel, cx::closure(cx::concat({dot, localLabel}))})),
         cx::remove("@"),
         tagValue("domain", cx::concat({electronicHost(digits, true, true),
                                        cx::optional(electronicSlashPath(digits, true))}))});

    // Schemes, then "www.", then bare domains (a letter in some label before a two to four letter ending).
    std::vector<cx::Fst> schemes;
    for (const auto &[scheme, spoken] :
         {std::pair{"https", "HTTPS"}, {"http", "HTTP"}, {"ftp", "FTP"}, {"file", "file"}}) {
        schemes.push_back(cx::concat(
            {tagValue("protocol", cx::concat({cx::erase(anyCaseWord(scheme)), cx::insert(spoken)})),
             tagValue("path", cx::compose(cx::concat({cx::accept(":"), anything}),
                                          electronicRemainder(digits, true)))}));
    }
    const cx::Fst www = tagValue("domain", cx::compose(cx::concat({anyCaseWord("www."), anything}),
                                                       electronicRemainder(digits, true)));
    const std::string hostDropped = std::string(kDroppedMarks) + ":";
    const cx::Fst anyLabel = electronicLabel(digits, false, false, hostDropped);
    const cx::Fst labelWithLetter = cx::compose(
        cx::concat({cx::closure(cx::sigma("./@")), electronicLetters(), cx::closure(cx::sigma("./@"))}),
        anyLabel);
    std::vector<cx::Fst> endingShapes;
    for (int length = 2; length <= 4; ++length) {
        std::vector<cx::Fst> parts(static_cast<std::size_t>(length), electronicLetters());
        endingShapes.push_back(cx::concat(parts));
    }
    const cx::Fst tld = cx::compose(cx::unite(endingShapes), electronicCaseWord(false, true));
    const cx::Fst bareHost = cx::concat({cx::closure(cx::concat({anyLabel, dot})), labelWithLetter,
                                         cx::closure(cx::concat({dot, anyLabel})), dot, tld});
    const cx::Fst bare = cx::concat(
        {tagValue("domain", bareHost), cx::optional(tagValue("path", electronicSlashPath(digits, false)))});

    const cx::Fst forms =
        cx::unite({cx::weighted(slashWords, 6 * cx::kPrefer), cx::weighted(ipv4, 5 * cx::kPrefer),
                   cx::weighted(email, 4 * cx::kPrefer), cx::weighted(cx::unite(schemes), 3 * cx::kPrefer),
                   cx::weighted(www, 2 * cx::kPrefer), cx::weighted(bare, cx::kPrefer)});
    // The first character a letter or digit, the last one too or "/".
    const std::string alnum = std::string(kElectronicLetters) + std::string(kElectronicDigits);
    const cx::Fst edges = cx::concat({cx::charClass(alnum), anything, cx::charClass(alnum + "/")});
    const cx::Fst fields = cx::compose(edges, forms);

    const cx::Fst copy = copyValue();
    const cx::Fst reader =
        cx::concat({cx::optional(readValue("protocol", copy)),
                    cx::optional(readValue("username", cx::concat({copy, cx::insert(" at")}))),
                    cx::optional(readValue("domain", copy)), cx::optional(readValue("path", copy))});
    return {cx::optimize(classToken("electronic", fields)), cx::optimize(classReader("electronic", reader))};
}

} // namespace lexaro::fst::grammars::en
