#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

// Failures of the option-decision model; what() is the error's description. Errors compare equal
// when case and payload are equal.
class DedA1RavuzError : public std::runtime_error {
public:
    enum class Case { invalidOptionCount, emptyOption, invalidModel, invalidOutput, emptyContext };

    static DedA1RavuzError invalidOptionCount(std::int64_t count);
    static DedA1RavuzError emptyOption(std::int64_t index);
    static DedA1RavuzError invalidModel(const std::string &text);
    static DedA1RavuzError invalidOutput(const std::string &text);
    static DedA1RavuzError emptyContext();

    Case errorCase() const noexcept { return case_; }
    // The count or index of the first two cases; zero otherwise.
    std::int64_t number() const noexcept { return number_; }
    // The text of invalidModel and invalidOutput; empty otherwise.
    const std::string &text() const noexcept { return text_; }
    std::string errorDescription() const { return what(); }

    friend bool operator==(const DedA1RavuzError &a, const DedA1RavuzError &b) {
        return a.case_ == b.case_ && a.number_ == b.number_ && a.text_ == b.text_;
    }

private:
    DedA1RavuzError(Case errorCase, const std::string &description, std::int64_t number, std::string text);

    Case case_;
    std::int64_t number_ = 0;
    std::string text_;
};

} // namespace DuzezorEduzu
