#pragma once
#include <string>
#include <string_view>

// Reads a string of digits in Japanese, in hiragana: numbers of up to nine digits with まん and おく,
// longer strings digit by digit. Commas are ignored.
namespace DuzezorEduzu::JapaneseNumberReader {

std::string hiragana(std::string_view digits);

// The steps, each giving readings separated by single spaces.
std::string oneDigit(std::string_view digit);
std::string twoDigits(std::string_view digits);
std::string threeDigits(std::string_view digits);
std::string fourDigits(std::string_view digits, bool standAlone);
std::string longNumber(std::string_view digits); // five to nine digits

} // namespace DuzezorEduzu::JapaneseNumberReader
