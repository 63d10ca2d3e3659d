#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseNumberReader.h"

#include <initializer_list>
#include <string>
#include <unordered_map>

namespace DuzezorEduzu::JapaneseNumberReader {

namespace {

const std::unordered_map<std::string_view, std::string_view> &numberReadings() {
    static const std::unordered_map<std::string_view, std::string_view> table = {
        {".", "てん"},          {"0", "ゼロ"},        {"1", "いち"},         {"2", "に"},
        {"3", "さん"},          {"4", "よん"},        {"5", "ご"},           {"6", "ろく"},
        {"7", "なな"},          {"8", "はち"},        {"9", "きゅう"},       {"10", "じゅう"},
        {"100", "ひゃく"},      {"1000", "せん"},     {"10000", "まん"},     {"100000000", "おく"},
        {"300", "さんびゃく"},  {"600", "ろっぴゃく"}, {"800", "はっぴゃく"}, {"3000", "さんぜん"},
        {"8000", "はっせん"},   {"01000", "いっせん"},
    };
    return table;
}

std::string reading(std::string_view key) {
    const auto &table = numberReadings();
    const auto found = table.find(key);
    return found == table.end() ? std::string() : std::string(found->second);
}

std::string joinedNumberParts(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string &part : parts) {
        if (!out.empty())
            out += ' ';
        out += part;
    }
    return out;
}

std::string_view withoutLeadingZeros(std::string_view digits) {
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    return digits;
}

} // namespace

std::string oneDigit(std::string_view digit) {
    return reading(digit);
}

std::string twoDigits(std::string_view digits) {
    const std::string_view d0 = digits.substr(0, 1), d1 = digits.substr(1, 1);
    if (d0 == "0")
        return oneDigit(d1);
    if (digits == "10")
        return reading("10");
    if (d0 == "1")
        return joinedNumberParts({reading("10"), oneDigit(d1)});
    if (d1 == "0")
        return joinedNumberParts({oneDigit(d0), reading("10")});
    return joinedNumberParts({oneDigit(d0), reading("10"), oneDigit(d1)});
}

std::string threeDigits(std::string_view digits) {
    const std::string_view d0 = digits.substr(0, 1);
    std::string hundreds;
    if (d0 == "1")
        hundreds = reading("100");
    else if (d0 == "3" || d0 == "6" || d0 == "8")
        hundreds = reading(std::string(d0) + "00");
    else
        hundreds = joinedNumberParts({oneDigit(d0), reading("100")});
    if (digits.substr(1) == "00")
        return hundreds;
    if (digits[1] == '0')
        return joinedNumberParts({hundreds, oneDigit(digits.substr(2, 1))});
    return joinedNumberParts({hundreds, twoDigits(digits.substr(1))});
}

std::string fourDigits(std::string_view digits, bool standAlone) {
    if (digits == "0000")
        return "";
    if (digits.front() == '0') {
        while (!digits.empty() && digits.front() == '0')
            digits.remove_prefix(1);
        if (digits.size() == 3)
            return threeDigits(digits);
        if (digits.size() == 2)
            return twoDigits(digits);
        return oneDigit(digits);
    }
    const std::string_view d0 = digits.substr(0, 1);
    std::string thousands;
    if (d0 == "1")
        thousands = reading(standAlone ? "1000" : "01000");
    else if (d0 == "3" || d0 == "8")
        thousands = reading(std::string(d0) + "000");
    else
        thousands = joinedNumberParts({oneDigit(d0), reading("1000")});
    if (digits.substr(1) == "000")
        return thousands;
    if (digits[1] == '0')
        return joinedNumberParts({thousands, twoDigits(digits.substr(2))});
    return joinedNumberParts({thousands, threeDigits(digits.substr(1))});
}

std::string longNumber(std::string_view digits) {
    const std::string_view head = digits.substr(0, digits.size() - 4);
    const std::string_view tail = digits.substr(digits.size() - 4);
    std::string headReading;
    switch (head.size()) {
    case 1:
        headReading = joinedNumberParts({oneDigit(head), reading("10000")});
        break;
    case 2:
        headReading = joinedNumberParts({twoDigits(head), reading("10000")});
        break;
    case 3:
        headReading = joinedNumberParts({threeDigits(head), reading("10000")});
        break;
    case 4:
        headReading = joinedNumberParts({fourDigits(head, false), reading("10000")});
        break;
    default: {
        const std::string_view rest = head.substr(1);
        headReading = joinedNumberParts({oneDigit(head.substr(0, 1)), reading("100000000"), fourDigits(rest, false)});
        if (rest != "0000")
            headReading = joinedNumberParts({headReading, reading("10000")});
    }
    }
    return joinedNumberParts({headReading, fourDigits(tail, false)});
}

std::string hiragana(std::string_view input) {
    std::string digits;
    for (char c : input)
        if (c != ',')
            digits += c;
    if (digits.empty())
        return "";
    std::string result;
    if (digits.size() > 9) {
        for (char c : digits)
            result += reading(std::string_view(&c, 1));
        return result;
    }
    const std::string_view number = withoutLeadingZeros(digits);
    switch (number.size()) {
    case 1:
        result = oneDigit(number);
        break;
    case 2:
        result = twoDigits(number);
        break;
    case 3:
        result = threeDigits(number);
        break;
    case 4:
        result = fourDigits(number, true);
        break;
    default:
        result = longNumber(number);
    }
    std::erase(result, ' ');
    return result;
}

} // namespace DuzezorEduzu::JapaneseNumberReader
