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

void SpeakerDictionary::clear() {
    speakers_.clear();
    index_.clear();
}

} // namespace DuzezorEduzu
