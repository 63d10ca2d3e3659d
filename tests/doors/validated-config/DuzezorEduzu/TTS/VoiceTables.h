#pragma once
namespace DuzezorEduzu {

// Tables whose shapes a static check compares: a caller could swap a table after the check.
struct VoiceTables {
    Table textEmb;
    Table speechEmb;

    static VoiceTables load(const std::filesystem::path &folder,
                            const Progress &progress = {},
                            const CallOptions &options = {});
    static void validate(const VoiceTables &tables, const Voice &voice);
};

// The same tables behind a validated constructor and getters: the door kept.
class CheckedVoiceTables {
public:
    CheckedVoiceTables(Table textEmb, Table speechEmb);
    const Table &textEmb() const { return textEmb_; }
    static void validate(const CheckedVoiceTables &tables, const Voice &voice);

private:
    Table textEmb_;
    Table speechEmb_;
};

} // namespace DuzezorEduzu
