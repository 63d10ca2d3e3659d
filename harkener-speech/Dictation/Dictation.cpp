#include "harkener-speech/Dictation/Dictation.h"

#include "HarkenerCore/CorrectionStore.h"

namespace harkener {

namespace {

// "yyyy-MM-ddTHH:mm:ssZ" exactly: no fraction, no offset.
std::optional<std::chrono::sys_seconds> dictationDateOf(const std::string &text) {
    static constexpr std::string_view form = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != form.size())
        return std::nullopt;
    for (std::size_t k = 0; k < form.size(); ++k) {
        const bool digit = text[k] >= '0' && text[k] <= '9';
        if (form[k] == 'd' ? !digit : text[k] != form[k])
            return std::nullopt;
    }
    auto parsed = HarkenerCore::CorrectionStore::parseDate(text);
    if (!parsed)
        return std::nullopt;
    return std::chrono::floor<std::chrono::seconds>(*parsed);
}

bool dictationOptionalText(const nlohmann::json &value, const char *key, std::optional<std::string> &out) {
    auto it = value.find(key);
    if (it == value.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

} // namespace

nlohmann::json Dictation::json() const {
    nlohmann::json out = nlohmann::json::object();
    out["id"] = id;
    out["date"] = HarkenerCore::CorrectionStore::formatDate(date);
    out["seconds"] = seconds;
    out["text"] = text;
    out["wrong"] = wrong;
    out["corrected"] = corrected;
    if (app)
        out["app"] = *app;
    if (raw)
        out["raw"] = *raw;
    if (learned)
        out["learned"] = *learned;
    if (mic)
        out["mic"] = *mic;
    return out;
}

std::optional<Dictation> Dictation::fromJson(const nlohmann::json &value) {
    if (!value.is_object())
        return std::nullopt;
    auto has = [&](const char *key, nlohmann::json::value_t type) {
        auto it = value.find(key);
        if (it == value.end())
            return false;
        if (type == nlohmann::json::value_t::number_float)
            return it->is_number();
        return it->type() == type;
    };
    using T = nlohmann::json::value_t;
    if (!has("id", T::string) || !has("date", T::string) || !has("seconds", T::number_float) ||
        !has("text", T::string) || !has("wrong", T::boolean) || !has("corrected", T::string))
        return std::nullopt;
    Dictation d;
    auto date = dictationDateOf(value["date"].get<std::string>());
    if (!date)
        return std::nullopt;
    d.id = value["id"].get<std::string>();
    d.date = *date;
    d.seconds = value["seconds"].get<double>();
    d.text = value["text"].get<std::string>();
    d.wrong = value["wrong"].get<bool>();
    d.corrected = value["corrected"].get<std::string>();
    if (!dictationOptionalText(value, "app", d.app) || !dictationOptionalText(value, "raw", d.raw) ||
        !dictationOptionalText(value, "learned", d.learned) || !dictationOptionalText(value, "mic", d.mic))
        return std::nullopt;
    return d;
}

} // namespace harkener
