// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// Sources protected by an open password: the page-tree check and the split
// open them with the password and with no other, and every part keeps the
// source's encryption and permissions, so that it opens with the same
// password, and only with it, and reads the same.
#include "part-test-pdf.hh"

#include "logger.hh"
#include "part-writer.hh"
#include "source-loader.hh"

#include <gtest/gtest.h>

#include <qpdf/QPDFWriter.hh>

#include <functional>
#include <regex>
#include <sstream>
#include <vector>

namespace {

using namespace part_test;
using vellix::PartError;
using vellix::PartErrorKind;
using vellix::WrittenPart;

constexpr const char* owner_password = "owner-pass";

std::string page_text_stream(const std::string& text) {
    return stream_body("BT /F1 12 Tf 10 40 Td (" + text + ") Tj ET");
}

// Three pages of text with a document title, in the clear.
std::string plain_source() {
    return raw_pdf(
        {
            {1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R] /Count 3 /MediaBox [0 0 200 100] "
                "/Resources << /Font << /F1 5 0 R >> >> >>"},
            {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
            {10, "<< /Type /Page /Parent 2 0 R /Contents 30 0 R >>"},
            {11, "<< /Type /Page /Parent 2 0 R /Contents 31 0 R >>"},
            {12, "<< /Type /Page /Parent 2 0 R /Contents 32 0 R >>"},
            {30, page_text_stream("Page one")},
            {31, page_text_stream("Page two")},
            {32, page_text_stream("Page three")},
            {40, "<< /Title (Kept secret) >>"},
        },
        Xref::Table, "1.7", " /Info 40 0 R");
}

struct Protection {
    const char* name;
    // The password as the file was encrypted with it, and as the user
    // types it (UTF-8).
    std::string stored;
    std::string typed;
    std::function<void(QPDFWriter&, const char* user)> set;
};

// Printing allowed, copying and changing not: the parts must say the same.
const Protection protections[] = {
    {"RC4 40", "user-pass", "user-pass",
     [](QPDFWriter& w, const char* user) {
         w.setR2EncryptionParametersInsecure(user, owner_password, true, false, false, false);
     }},
    {"RC4 128", "user-pass", "user-pass",
     [](QPDFWriter& w, const char* user) {
         w.setR3EncryptionParametersInsecure(user, owner_password, true, false, true, true, false,
                                             false, qpdf_r3p_full);
     }},
    {"AES 256", "user-pass", "user-pass",
     [](QPDFWriter& w, const char* user) {
         w.setR6EncryptionParameters(user, owner_password, true, false, true, true, false, false,
                                     qpdf_r3p_full, true);
     }},
    // The older handlers take the password in a single-byte encoding; a
    // user types it in UTF-8.
    {"RC4 128, accented password", "p\xe4ss", "p\xc3\xa4ss",
     [](QPDFWriter& w, const char* user) {
         w.setR3EncryptionParametersInsecure(user, owner_password, true, false, true, true, false,
                                             false, qpdf_r3p_full);
     }},
    {"AES 256, accented password", "p\xc3\xa4ss", "p\xc3\xa4ss",
     [](QPDFWriter& w, const char* user) {
         w.setR6EncryptionParameters(user, owner_password, true, false, true, true, false, false,
                                     qpdf_r3p_full, true);
     }},
};

std::string encrypted(const Protection& protection) {
    const std::string source = plain_source();
    QPDF qpdf;
    qpdf.processMemoryFile("fixture", source.data(), source.size());
    QPDFWriter writer(qpdf);
    writer.setOutputMemory();
    protection.set(writer, protection.stored.c_str());
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What qpdf reports of the file's encryption, opened with password; the
// line naming the supplied password's kind is left out, since the source
// and the part may be opened with either.
std::string encryption_report(const fs::path& pdf, const std::string& password) {
    std::string report;
    run("qpdf --show-encryption --password=" + shell_quoted(password) + " " + quoted(pdf), &report);
    return std::regex_replace(report, std::regex("Supplied password is [^\n]*\n"), "");
}

std::vector<std::string> page_texts(const fs::path& pdf, const std::string& password) {
    std::string text;
    if (run("pdftotext -q -upw " + shell_quoted(password) + " " + quoted(pdf) + " -", &text) != 0)
        return {};
    std::vector<std::string> pages;
    std::istringstream in(text);
    std::string page;
    while (std::getline(in, page, '\f'))
        pages.push_back(std::regex_replace(page, std::regex("\\s+$"), ""));
    return pages;
}

class PartPassword : public ::testing::Test {
  protected:
    void SetUp() override {
        vellix::install_logger();
        std::string pattern = (fs::temp_directory_path() / "part-password.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        fs::create_directory(dir / "out");
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path source(const Protection& protection) {
        auto path = dir / "protected.pdf";
        write_bytes(path, encrypted(protection));
        return path;
    }

    fs::path dir;
};

std::optional<PartErrorKind> check_error(const fs::path& path, const vellix::Password* password) {
    auto checked = vellix::check_source(path.string(), password);
    if (auto* error = std::get_if<PartError>(&checked))
        return error->kind;
    EXPECT_EQ(std::get<vellix::SourceCheck>(checked).pages, 3u);
    return std::nullopt;
}

// The page-tree check opens the file with its password only.
TEST_F(PartPassword, CheckNeedsTheRightPassword) {
    const auto wrong = vellix::make_password("not-it");
    for (const auto& protection : protections) {
        SCOPED_TRACE(protection.name);
        const auto path = source(protection);
        const auto right = vellix::make_password(protection.typed);
        EXPECT_EQ(check_error(path, nullptr), PartErrorKind::PasswordNeeded);
        EXPECT_EQ(check_error(path, wrong.get()), PartErrorKind::PasswordNeeded);
        EXPECT_EQ(check_error(path, right.get()), std::nullopt);
        // The owner password opens it too, as it does in any reader.
        const auto owner = vellix::make_password(owner_password);
        EXPECT_EQ(check_error(path, owner.get()), std::nullopt);
    }
}

// Parts written with the password open with the same password and not
// without it, keep the source's handler, key length, permissions and /ID,
// and read the same text.
TEST_F(PartPassword, PartsKeepTheEncryptionAndOpenWithTheSamePassword) {
    for (const auto& protection : protections) {
        SCOPED_TRACE(protection.name);
        const auto from = source(protection);
        const std::string report = encryption_report(from, protection.stored);
        ASSERT_NE(report.find("extract for any purpose: not allowed"), std::string::npos) << report;
        ASSERT_NE(report.find("print high resolution: allowed"), std::string::npos) << report;
        vellix::SourceCache cache(vellix::make_password(protection.typed));
        const std::vector<std::pair<uint64_t, uint64_t>> groups{{0, 1}, {2, 2}};
        const std::vector<std::vector<std::string>> texts{{"Page one", "Page two"}, {"Page three"}};
        for (size_t i = 0; i < groups.size(); ++i) {
            auto result = vellix::write_group(cache, from.string(), (dir / "out").string(),
                                              {groups[i].first, groups[i].second});
            ASSERT_TRUE(std::holds_alternative<WrittenPart>(result))
                << std::get<PartError>(result).detail;
            const fs::path part = std::get<WrittenPart>(result).path;
            EXPECT_EQ(run("qpdf --check --password=" + shell_quoted(protection.stored) + " " +
                          quoted(part)),
                      0);
            EXPECT_EQ(encryption_report(part, protection.stored), report);
            EXPECT_EQ(page_texts(part, protection.stored), texts[i]);
            // Without the password: qpdf says one is needed, pdftotext reads
            // nothing.
            EXPECT_EQ(run("qpdf --requires-password " + quoted(part)), 0);
            EXPECT_TRUE(page_texts(part, "").empty());
            EXPECT_TRUE(page_texts(part, "not-it").empty());
            QPDF source_pdf, part_pdf;
            source_pdf.processFile(from.c_str(), protection.stored.c_str());
            part_pdf.processFile(part.c_str(), protection.stored.c_str());
            EXPECT_EQ(part_pdf.getTrailer().getKey("/ID").unparse(),
                      source_pdf.getTrailer().getKey("/ID").unparse());
            EXPECT_EQ(part_pdf.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(),
                      "Kept secret");
        }
    }
}

// Without the password, or with a wrong one, nothing is written and the
// error says why.
TEST_F(PartPassword, WrongOrMissingPasswordWritesNothing) {
    const auto from = source(protections[2]);
    struct Case {
        const char* name;
        vellix::SharedPassword password;
    };
    const Case cases[] = {
        {"none", nullptr},
        {"empty", vellix::make_password("")},
        {"wrong", vellix::make_password("user-pas")},
        {"longer", vellix::make_password("user-pass ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vellix::SourceCache cache(c.password);
        auto count = vellix::source_page_count(cache, from.string());
        ASSERT_TRUE(std::holds_alternative<PartError>(count));
        EXPECT_EQ(std::get<PartError>(count).kind, PartErrorKind::PasswordNeeded);
        auto result = vellix::write_group(cache, from.string(), (dir / "out").string(), {0, 0});
        ASSERT_TRUE(std::holds_alternative<PartError>(result));
        EXPECT_EQ(std::get<PartError>(result).kind, PartErrorKind::PasswordNeeded);
        EXPECT_TRUE(fs::is_empty(dir / "out"));
    }
}

// The cache bound to the opened file takes its password too: the job's
// parse is the one the window checked.
TEST_F(PartPassword, CacheOfTheOpenedFileUsesItsPassword) {
    const auto from = source(protections[1]);
    const auto password = vellix::make_password("user-pass");
    auto checked = vellix::check_source(from.string(), password.get());
    ASSERT_TRUE(std::holds_alternative<vellix::SourceCheck>(checked));
    vellix::SourceCache cache(from.string(), std::get<vellix::SourceCheck>(checked).stamp,
                              password);
    auto result = vellix::write_group(cache, from.string(), (dir / "out").string(), {1, 2});
    ASSERT_TRUE(std::holds_alternative<WrittenPart>(result)) << std::get<PartError>(result).detail;
    EXPECT_EQ(page_texts(std::get<WrittenPart>(result).path, "user-pass"),
              (std::vector<std::string>{"Page two", "Page three"}));
}

} // namespace
