#include "lexaro/tn/en/Electronic.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct ElectronicCase {
    std::string span;
    std::optional<std::string> expected;
};

TEST(WrittenElectronic, SlashWordsAndIpAddresses) {
    const ElectronicCase cases[] = {
        {"and/or", std::nullopt},
        {"AND/OR", std::nullopt},
        {"read / write", "read slash write"},
        {"Read/Write", "read slash write"},
        {"TCP/IP", "tcp slash ip"},
        {"a/b1", std::nullopt},
        {"10.0.0.1", "one zero dot zero dot zero dot one"},
        {"999.999.999.999", "nine nine nine dot nine nine nine dot nine nine nine dot nine nine nine"},
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1234.1.1.1", std::nullopt},
        {"a b", std::nullopt},
        {"a\u00A0b.com", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::tn::en::electronic::parse(c.span), c.expected) << "'" << c.span << "'";
}

TEST(WrittenElectronic, EmailAddresses) {
    const ElectronicCase cases[] = {
        {"john@example.com", "john at example dot com"},
        {"john.smith99@example.de", "john dot smith nine nine at example dot DE"},
        {"info@example.xyz", "info at example dot XYZ"},
        {"help@nvidiadeveloper.com", "help at NVIDIA developer dot com"},
        {"a_b+c@x.io", "a underscore b plus c at x dot io"},
        {"@example.com", std::nullopt},
        {"john@", std::nullopt},
        {"a@b@c.com", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::tn::en::electronic::parse(c.span), c.expected) << "'" << c.span << "'";
}

TEST(WrittenElectronic, UrlsAndBareDomains) {
    const ElectronicCase cases[] = {
        {"https://example.com/index.html", "HTTPS colon slash slash example dot com slash index dot HTML"},
        {"http://earlyaccess.nvidia.com", "HTTP colon slash slash early access dot NVIDIA dot com"},
        {"ftp://files.example.org", "FTP colon slash slash files dot example dot org"},
        {"file:/tmp/a.json", "file colon slash tmp slash a dot JSON"},
        {"www.example.com/photo.jpg", "WWW dot example dot com slash photo dot jpeg"},
        {"example.com", "example dot com"},
        {"example.uk", "example dot UK"},
        {"example.xyz", "example dot xyz"},
        {"earlyaccess.com", "earlyaccess dot com"},
        {"example.com/", "example dot com slash "},
        {"3.14", std::nullopt},
        {"e.g", std::nullopt},
        {"123.com", std::nullopt},
        {"example.", std::nullopt},
        {"example:", std::nullopt},
        {".example.com", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::tn::en::electronic::parse(c.span), c.expected) << "'" << c.span << "'";
}

TEST(WrittenElectronic, CaseWordFlags) {
    using lexaro::tn::en::electronic::case_word;
    EXPECT_EQ(case_word("earlyaccess", true, false), "early access");
    EXPECT_EQ(case_word("earlyaccess", false, false), "earlyaccess");
    EXPECT_EQ(case_word("nvidiadeveloper", true, false), "NVIDIA developer");
    EXPECT_EQ(case_word("JPG", false, false), "jpeg");
    EXPECT_EQ(case_word("cuda", true, false), "CUDA");
    EXPECT_EQ(case_word("cuda", false, false), "cuda");
    EXPECT_EQ(case_word("uk", false, false), "uk");
    EXPECT_EQ(case_word("uk", false, true), "UK");
    EXPECT_EQ(case_word("com", true, true), "com");
    EXPECT_EQ(case_word("xyz", true, true), "XYZ");
    EXPECT_EQ(case_word("xyz", false, true), "xyz");
}

} // namespace
