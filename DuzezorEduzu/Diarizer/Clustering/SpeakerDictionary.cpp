#include "DuzezorEduzu/Diarizer/Clustering/SpeakerDictionary.h"

#include <utility>

namespace DuzezorEduzu {

Speaker *SpeakerDictionary::find(const std::string &id) {
    const auto found = index_.find(id);
    return found == index_.end() ? nullptr : &speakers_[found->second];
}

const Speaker *SpeakerDictionary::find(const std::string &id) const {
    const auto found = index_.find(id);
    return found == index_.end() ? nullptr : &speakers_[found->second];
}

void SpeakerDictionary::store(Speaker speaker) {
    const auto found = index_.find(speaker.id());
    if (found != index_.end()) {
        speakers_[found->second] = std::move(speaker);
        return;
    }
    index_.emplace(speaker.id(), speakers_.size());
    speakers_.push_back(std::move(speaker));
}

bool SpeakerDictionary::erase(const std::string &id) {
    const auto found = index_.find(id);
    if (found == index_.end())
        return false;
    const std::size_t position = found->second;
    index_.erase(found);
    speakers_.erase(speakers_.begin() + static_cast<std::ptrdiff_t>(position));
    for (auto &entry : index_)
        if (entry.second > position)
            --entry.second;
    return true;
}

std::vector<std::string> SpeakerDictionary::eraseIf(const std::function<bool(const Speaker &)> &predicate) {
    // Decided first, so that a predicate that throws leaves the database whole.
    std::vector<bool> goes(speakers_.size());
    std::vector<std::string> removed;
    for (std::size_t position = 0; position < speakers_.size(); ++position)
        if ((goes[position] = predicate(speakers_[position])))
            removed.push_back(speakers_[position].id());
    if (removed.empty())
        return removed;
    std::vector<Speaker> kept;
    kept.reserve(speakers_.size() - removed.size());
    for (std::size_t position = 0; position < speakers_.size(); ++position)
        if (!goes[position])
            kept.push_back(std::move(speakers_[position]));
    speakers_ = std::move(kept);
    index_.clear();
    for (std::size_t position = 0; position < speakers_.size(); ++position)
        index_.emplace(speakers_[position].id(), position);
    return removed;
}

void SpeakerDictionary::clear() {
    speakers_.clear();
    index_.clear();
}

} // namespace DuzezorEduzu
