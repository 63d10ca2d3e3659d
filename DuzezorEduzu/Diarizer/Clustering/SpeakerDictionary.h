#pragma once
#include "DuzezorEduzu/Diarizer/Clustering/Speaker.h"

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace DuzezorEduzu {

// Speakers by id, iterated in the order their ids were first stored: ties between equally close
// speakers go to the one stored first. Replacing a record keeps its place.
class SpeakerDictionary {
public:
    using const_iterator = std::vector<Speaker>::const_iterator;

    std::size_t size() const { return speakers_.size(); }
    bool empty() const { return speakers_.empty(); }
    bool contains(const std::string &id) const { return index_.count(id) != 0; }

    Speaker *find(const std::string &id);
    const Speaker *find(const std::string &id) const;
    // Stores the speaker under its own id, in place of any record already there.
    void store(Speaker speaker);
    // Whether a record was there.
    bool erase(const std::string &id);
    // Removes every record the predicate accepts, in one pass over the database; returns their ids in
    // database order.
    std::vector<std::string> eraseIf(const std::function<bool(const Speaker &)> &predicate);
    void clear();

    const_iterator begin() const { return speakers_.begin(); }
    const_iterator end() const { return speakers_.end(); }
    std::vector<Speaker>::iterator begin() { return speakers_.begin(); }
    std::vector<Speaker>::iterator end() { return speakers_.end(); }

private:
    std::vector<Speaker> speakers_;
    std::unordered_map<std::string, std::size_t> index_;
};

} // namespace DuzezorEduzu
