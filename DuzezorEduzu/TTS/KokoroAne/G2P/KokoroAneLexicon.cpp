#include "DuzezorEduzu/TTS/KokoroAne/G2P/KokoroAneLexicon.h"

#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "platform/sys/RegularFile.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace DuzezorEduzu {

namespace {

std::string readWholeLexiconFile(const std::filesystem::path &file) {
    if (!platform::sys::isRegularFile(file)) {
        // The real reason: a file that is not there is no "not a regular file".
        std::error_code error;
        const bool there = std::filesystem::exists(std::filesystem::status(file, error));
        throw std::runtime_error(std::string("the file cannot be opened (") +
                                 (there ? "not a regular file" : std::strerror(ENOENT)) + ")");
    }
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error(std::string("the file cannot be opened (") + std::strerror(errno) + ")");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        throw std::runtime_error("the file cannot be read");
    return std::move(bytes).str();
}

// Builds the three fields straight from the parser's events, so the file never exists as a JSON
// tree. Any shape error stops the parse with a message naming the place.
class LexiconSaxReader : public nlohmann::json_sax<nlohmann::json> {
public:
    KokoroAneLexicon lexicon;
    bool sawLower = false;
    std::string failure;

    bool null() override { return scalar("null", true); }
    bool boolean(bool) override { return scalar("a boolean", false); }
    bool number_integer(number_integer_t) override { return scalar("a number", false); }
    bool number_unsigned(number_unsigned_t) override { return scalar("a number", false); }
    bool number_float(number_float_t, const string_t &) override { return scalar("a number", false); }
    bool binary(binary_t &) override { return scalar("binary data", false); }

    bool string(string_t &value) override {
        if (skipDepth_ > 0 || state_ == State::topLevel)
            return true;
        if (state_ == State::entryArray) {
            pieces_ += value;
            return true;
        }
        if (state_ == State::hAspireArray) {
            lexicon.hAspireWords.insert(value);
            return true;
        }
        if (state_ == State::topValue && section_ == Section::other) {
            state_ = State::topLevel; // an unknown key's value, whatever its type, is ignored
            return true;
        }
        return fail("a string");
    }

    bool start_object(std::size_t) override {
        if (skipDepth_ > 0) {
            ++skipDepth_;
            return true;
        }
        switch (state_) {
        case State::root:
            state_ = State::topLevel;
            return true;
        case State::topValue:
            if (section_ == Section::other)
                return skipValue();
            if (section_ == Section::hAspire)
                return fail("an object");
            state_ = State::entries;
            currentMap().clear();
            return true;
        default:
            return fail("an object");
        }
    }

    bool key(string_t &value) override {
        if (skipDepth_ > 0)
            return true;
        if (state_ == State::topLevel) {
            topKey_ = value;
            section_ = value == "lower"           ? Section::lower
                       : value == "caseSensitive" ? Section::caseSensitive
                       : value == "hAspire"       ? Section::hAspire
                                                  : Section::other;
            if (section_ == Section::lower)
                sawLower = true;
            state_ = State::topValue;
            return true;
        }
        // state_ == entries
        word_ = value;
        state_ = State::entryValue;
        return true;
    }

    bool end_object() override {
        if (skipDepth_ > 0)
            return leaveSkipped();
        if (state_ == State::entries)
            state_ = State::topLevel;
        else
            state_ = State::done;
        return true;
    }

    bool start_array(std::size_t) override {
        if (skipDepth_ > 0) {
            ++skipDepth_;
            return true;
        }
        if (state_ == State::topValue) {
            if (section_ == Section::other)
                return skipValue();
            if (section_ != Section::hAspire)
                return fail("an array");
            lexicon.hAspireWords = CanonicalStringSet();
            state_ = State::hAspireArray;
            return true;
        }
        if (state_ == State::entryValue) {
            pieces_.clear();
            state_ = State::entryArray;
            return true;
        }
        if (state_ == State::root)
            return fail("an array");
        return fail("an array");
    }

    bool end_array() override {
        if (skipDepth_ > 0)
            return leaveSkipped();
        if (state_ == State::entryArray) {
            currentMap().insertOrAssign(word_, std::move(pieces_));
            pieces_.clear();
            state_ = State::entries;
        } else { // hAspireArray
            state_ = State::topLevel;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &ex) override {
        if (failure.empty())
            failure = ex.what();
        return false;
    }

private:
    enum class State { root, topLevel, topValue, entries, entryValue, entryArray, hAspireArray, done };
    enum class Section { lower, caseSensitive, hAspire, other };

    CanonicalStringMap<std::string> &currentMap() {
        return section_ == Section::lower ? lexicon.lower : lexicon.caseSensitive;
    }

    // A scalar value; `isNull` lets the two optional keys be null.
    bool scalar(const char *what, bool isNull) {
        if (skipDepth_ > 0)
            return true;
        if (state_ == State::topValue) {
            if (section_ == Section::other) {
                state_ = State::topLevel;
                return true;
            }
            if (isNull && section_ != Section::lower) {
                if (section_ == Section::caseSensitive)
                    lexicon.caseSensitive.clear();
                else
                    lexicon.hAspireWords = CanonicalStringSet();
                state_ = State::topLevel;
                return true;
            }
        }
        return fail(what);
    }

    bool skipValue() {
        skipDepth_ = 1;
        return true;
    }
    bool leaveSkipped() {
        if (--skipDepth_ == 0)
            state_ = State::topLevel;
        return true;
    }

    bool fail(const char *found) {
        std::string place;
        switch (state_) {
        case State::root:
            place = "the top level, which must be an object";
            break;
        case State::topValue:
            place = "\"" + topKey_ +
                    (section_ == Section::hAspire ? "\", which must be an array of strings"
                                                  : "\", which must be an object of string arrays");
            break;
        case State::entryValue:
        case State::entryArray:
            place = "the entry \"" + word_ + "\", which must be an array of strings";
            break;
        default:
            place = "\"hAspire\", which must be an array of strings";
            break;
        }
        failure = std::string("found ") + found + " at " + place;
        return false;
    }

    State state_ = State::root;
    Section section_ = Section::other;
    int skipDepth_ = 0;
    std::string topKey_;
    std::string word_;
    std::string pieces_;
};

KokoroAneLexicon parseLexicon(const std::string &bytes) {
    LexiconSaxReader reader;
    const bool parsed = nlohmann::json::sax_parse(bytes, &reader);
    if (!parsed)
        throw std::runtime_error(reader.failure.empty() ? "the data is not valid JSON" : reader.failure);
    if (!reader.sawLower)
        throw std::runtime_error("the key \"lower\" is missing");
    return std::move(reader.lexicon);
}

} // namespace

KokoroAneLexicon::KokoroAneLexicon(CanonicalStringMap<std::string> lowerMap,
                                   CanonicalStringMap<std::string> caseSensitiveMap,
                                   CanonicalStringSet hAspire)
    : lower(std::move(lowerMap)), caseSensitive(std::move(caseSensitiveMap)),
      hAspireWords(std::move(hAspire)) {}

KokoroAneLexicon KokoroAneLexicon::load(const std::filesystem::path &file) {
    try {
        return parseLexicon(readWholeLexiconFile(file));
    } catch (const std::exception &e) {
        throw KokoroAneError::inputProcessingFailed("Failed to load lexicon cache " +
                                                    file.filename().string() + ": " + e.what());
    }
}

const KokoroAneLexicon &KokoroAneLexicon::empty() {
    static const KokoroAneLexicon instance;
    return instance;
}

} // namespace DuzezorEduzu
