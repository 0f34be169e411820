// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// What write_group puts on disk: valid parts of the right pages and file
// shape for every kind of source, atomic writes, a cache that follows the
// file on disk and navigation cut to the part.
#include "part-compare.hh"
#include "part-test-pdf.hh"

#include "logger.hh"
#include "part-writer.hh"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vellix::OutputGroup;
using vellix::PartError;
using vellix::PartErrorKind;
using vellix::WrittenPart;

const fs::path tools_dir = TEST_TOOLS_DIR;

using part_test::quoted;
using part_test::read_bytes;
using part_test::render;
using part_test::run;
using part_test::write_bytes;

// qpdf --check: 0 is clean, 3 is warnings only, 2 is errors.
void expect_valid(const fs::path& pdf) {
    std::string out;
    int status = run("qpdf --check " + quoted(pdf), &out);
    EXPECT_EQ(status, 0) << out;
}

std::vector<int> object_numbers(const std::string& bytes) {
    std::vector<int> numbers;
    std::regex header(R"((?:^|[\r\n])(\d+) (\d+) obj\b)");
    for (std::sregex_iterator it(bytes.begin(), bytes.end(), header), end; it != end; ++it)
        numbers.push_back(std::stoi((*it)[1]));
    return numbers;
}

OutputGroup group_of(uint32_t first, uint32_t last) {
    OutputGroup group;
    group.first = first;
    group.last = last;
    return group;
}

class PartOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        vellix::set_log_level(vellix::LogLevel::Off);
        auto name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir =
            fs::temp_directory_path() / ("vellix-part-output-" + std::to_string(::getpid()) + "-" +
                                         std::regex_replace(name, std::regex("[^A-Za-z0-9]"), "_"));
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(dir / "out", fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir, ignored);
    }

    fs::path fixture(const std::string& name, int pages, const std::string& variant = "plain") {
        auto path = dir / (name + ".pdf");
        std::string out;
        int status = run((tools_dir / "make-fixture").string() + " " + quoted(path) + " --pages " +
                             std::to_string(pages) + " --variant " + variant,
                         &out);
        EXPECT_EQ(status, 0) << out;
        return path;
    }

    vellix::PartResult write(const fs::path& source, uint32_t first, uint32_t last) {
        return vellix::write_group(cache, source.string(), (dir / "out").string(),
                                   group_of(first, last));
    }

    fs::path written(const vellix::PartResult& result) {
        if (auto* error = std::get_if<PartError>(&result)) {
            ADD_FAILURE() << "write failed: " << error->detail;
            return {};
        }
        return std::get<WrittenPart>(result).path;
    }

    std::vector<fs::path> leftovers() {
        std::vector<fs::path> found;
        for (auto& entry : fs::directory_iterator(dir / "out"))
            if (entry.path().extension() != ".pdf")
                found.push_back(entry.path());
        return found;
    }

    fs::path dir;
    vellix::SourceCache cache;
};

// Every kind of source gives a valid part of exactly the right pages, in the
// file shape the source dictates, rendering as the source pages did.
TEST_F(PartOutput, VariantsGiveValidPartsOfTheRightShape) {
    struct Case {
        const char* variant;
        bool xref_stream;
        bool encrypted;
    };
    const Case cases[] = {
        {"plain", false, false},       {"objstm", true, false},
        {"linearized", false, false},  {"encrypted-empty", false, true},
        {"incremental", false, false}, {"damaged", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        auto source = fixture(c.variant, 10, c.variant);
        auto part = written(write(source, 1, 3));
        if (part.empty())
            continue;
        expect_valid(part);
        auto bytes = read_bytes(part);
        auto source_bytes = read_bytes(source);
        EXPECT_EQ(bytes.substr(0, 8), source_bytes.substr(0, 8)) << "header version";
        ASSERT_GE(bytes.size(), 5u);
        EXPECT_EQ(bytes.substr(bytes.size() - 5), "%%EOF");
        EXPECT_EQ(bytes.find("/ObjStm"), std::string::npos);
        EXPECT_EQ(bytes.find("/Linearized"), std::string::npos);
        EXPECT_EQ(bytes.find("/Encrypt") != std::string::npos, c.encrypted);
        EXPECT_EQ(bytes.find("\nxref") != std::string::npos, !c.xref_stream);
        EXPECT_EQ(bytes.find("/Type /XRef") != std::string::npos ||
                      bytes.find("/Type/XRef") != std::string::npos,
                  c.xref_stream);
        auto numbers = object_numbers(bytes);
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
        EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());

        QPDF qpdf;
        qpdf.setSuppressWarnings(true);
        qpdf.processFile(part.c_str());
        EXPECT_EQ(QPDFPageDocumentHelper(qpdf).getAllPages().size(), 3u);
        for (int page = 1; page <= 3; ++page)
            EXPECT_EQ(render(part, page, dir), render(source, page + 1, dir)) << "page " << page;
    }
    EXPECT_TRUE(leftovers().empty());
}

// A group of every page keeps every object, numbered 1, 2, 3 … in the
// order of the source's numbers (objects of object streams included), each
// page under the number of its source page's rank.
TEST_F(PartOutput, WholeDocumentKeepsEveryObjectInSourceOrder) {
    auto source = fixture("whole", 4);
    auto part = written(write(source, 0, 3));
    ASSERT_FALSE(part.empty());
    expect_valid(part);
    QPDF original, copy;
    original.processFile(source.c_str());
    copy.processFile(part.c_str());
    auto numbering = vellix::part_numbering(source.string(), 0, 3);
    ASSERT_FALSE(numbering.empty());
    EXPECT_TRUE(std::is_sorted(numbering.begin(), numbering.end()));
    std::set<int> in_source;
    for (auto& object : original.getAllObjects())
        in_source.insert(object.getObjectID());
    for (size_t n = 1; n < numbering.size(); ++n)
        EXPECT_TRUE(in_source.count(numbering[n].getObj())) << numbering[n].unparse(' ');
    auto numbers = object_numbers(read_bytes(part));
    std::vector<int> consecutive(numbering.size() - 1);
    std::iota(consecutive.begin(), consecutive.end(), 1);
    EXPECT_EQ(std::vector<int>(numbers.begin(), numbers.end()), consecutive);
    auto a = QPDFPageDocumentHelper(original).getAllPages();
    auto b = QPDFPageDocumentHelper(copy).getAllPages();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(numbering[size_t(b[i].getObjectHandle().getObjectID())],
                  a[i].getObjectHandle().getObjGen());
}

TEST_F(PartOutput, NeedsPasswordFails) {
    auto source = fixture("locked", 3, "encrypted-password");
    auto result = write(source, 0, 0);
    ASSERT_TRUE(std::holds_alternative<PartError>(result));
    EXPECT_EQ(std::get<PartError>(result).kind, PartErrorKind::PasswordNeeded);
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// A failing target never loses the existing file nor leaves debris behind.
TEST_F(PartOutput, TargetFailuresLeaveExistingFilesAlone) {
    auto source = fixture("doc", 3);
    auto missing =
        vellix::write_group(cache, source.string(), (dir / "nowhere").string(), group_of(0, 0));
    ASSERT_TRUE(std::holds_alternative<PartError>(missing));
    EXPECT_EQ(std::get<PartError>(missing).kind, PartErrorKind::TargetUnwritable);
    EXPECT_FALSE(fs::exists(dir / "nowhere"));

    auto first = written(write(source, 0, 0));
    ASSERT_FALSE(first.empty());
    write_bytes(first, "keep me");
    fs::permissions(first, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    auto read_only = write(source, 0, 0);
    ASSERT_TRUE(std::holds_alternative<PartError>(read_only));
    EXPECT_EQ(std::get<PartError>(read_only).kind, PartErrorKind::TargetUnwritable);
    EXPECT_EQ(read_bytes(first), "keep me");
    EXPECT_TRUE(leftovers().empty());

    // A writable existing file is replaced whole, keeping its mode.
    fs::permissions(first, fs::perms::owner_write, fs::perm_options::add);
    auto again = written(write(source, 0, 0));
    ASSERT_EQ(again, first);
    expect_valid(again);
    struct stat st {};
    ASSERT_EQ(::stat(again.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A part given up while it is built or saved leaves nothing under its
// name: not a piece of itself, nor a hidden temporary, and a file that had
// the name before keeps its bytes. Given up at the first question (after
// the parse), during the walk over the objects, and while the last stream
// is written.
TEST_F(PartOutput, CancelledPartLeavesNothingBehind) {
    auto source = fixture("doc", 400);
    size_t asked = 0;
    auto whole = written(vellix::write_group(cache, source.string(), (dir / "out").string(),
                                             group_of(0, 399), [&] { return ++asked, false; }));
    ASSERT_FALSE(whole.empty());
    // Once after the parse, at least once per few thousand objects, and
    // after every stream.
    ASSERT_GT(asked, 400u);
    write_bytes(whole, "keep me");
    for (size_t at : {size_t(1), size_t(2), asked / 2, asked}) {
        SCOPED_TRACE(at);
        size_t calls = 0;
        auto result = vellix::write_group(cache, source.string(), (dir / "out").string(),
                                          group_of(0, 399), [&] { return ++calls >= at; });
        ASSERT_TRUE(std::holds_alternative<PartError>(result));
        EXPECT_EQ(std::get<PartError>(result).kind, PartErrorKind::Cancelled);
        EXPECT_EQ(calls, at) << "stops at the first yes";
        EXPECT_EQ(read_bytes(whole), "keep me");
        EXPECT_TRUE(leftovers().empty());
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);
    }
}

// Each call sees the file as it is on disk now.
// A cache stays with the file it first parsed: another document moved
// over the source name fails every later call, so a job never writes its
// pages under the first one's names; a new cache (a new job) reads it.
TEST_F(PartOutput, CacheKeepsToTheFileItStartedFrom) {
    auto source = fixture("doc", 6);
    auto other = fixture("other", 2);
    auto first = written(write(source, 4, 5));
    ASSERT_FALSE(first.empty());
    const auto first_bytes = read_bytes(first);
    fs::rename(other, source);
    for (auto [from, to] : {std::pair{0u, 0u}, std::pair{4u, 5u}}) {
        auto later = write(source, from, to);
        ASSERT_TRUE(std::holds_alternative<PartError>(later));
        EXPECT_EQ(std::get<PartError>(later).kind, PartErrorKind::SourceChanged);
    }
    EXPECT_EQ(read_bytes(first), first_bytes) << "what was written before stays";
    vellix::SourceCache next_job;
    auto part =
        vellix::write_group(next_job, source.string(), (dir / "out").string(), group_of(0, 1));
    ASSERT_TRUE(std::holds_alternative<WrittenPart>(part));
    QPDF qpdf;
    qpdf.processFile(std::get<WrittenPart>(part).path.c_str());
    EXPECT_EQ(QPDFPageDocumentHelper(qpdf).getAllPages().size(), 2u);
    fs::remove(source);
    auto gone =
        vellix::write_group(next_job, source.string(), (dir / "out").string(), group_of(0, 0));
    ASSERT_TRUE(std::holds_alternative<PartError>(gone));
    EXPECT_EQ(std::get<PartError>(gone).kind, PartErrorKind::SourceUnreadable);
}

// The titles of the outline, depth first.
void collect_titles(std::vector<QPDFOutlineObjectHelper> items, std::vector<std::string>& out) {
    std::vector<QPDFOutlineObjectHelper> stack(items.rbegin(), items.rend());
    while (!stack.empty() && out.size() < 10000) {
        auto item = stack.back();
        stack.pop_back();
        out.push_back(item.getTitle());
        auto kids = item.getKids();
        stack.insert(stack.end(), kids.rbegin(), kids.rend());
    }
}

// Outline items into the part's pages survive (with the ancestors they
// need), others go; labels continue where the source's were.
TEST_F(PartOutput, NavigationIsCutToThePart) {
    auto source = fixture("nav", 12);
    QPDF original;
    original.processFile(source.c_str());
    auto source_pages = QPDFPageDocumentHelper(original).getAllPages();
    QPDFPageLabelDocumentHelper source_labels(original);
    QPDFOutlineDocumentHelper source_outline(original);

    struct Case {
        uint32_t first, last;
    };
    for (auto c : {Case{0, 0}, Case{3, 5}, Case{6, 11}, Case{11, 11}}) {
        SCOPED_TRACE(std::to_string(c.first) + "-" + std::to_string(c.last));
        auto part = written(write(source, c.first, c.last));
        if (part.empty())
            continue;
        expect_valid(part);
        QPDF copy;
        copy.processFile(part.c_str());
        QPDFPageLabelDocumentHelper labels(copy);
        for (uint32_t p = c.first; p <= c.last; ++p)
            EXPECT_EQ(labels.getLabelForPage(p - c.first).unparse(),
                      source_labels.getLabelForPage(p).unparse());

        // Expected: titles of source items leading into the range, plus
        // their ancestors, in source order.
        std::set<std::string> into_range;
        for (uint32_t p = c.first; p <= c.last; ++p)
            for (auto& item :
                 source_outline.getOutlinesForPage(source_pages[p].getObjectHandle().getObjGen()))
                into_range.insert(item.getTitle());
        QPDFOutlineDocumentHelper outline(copy);
        std::vector<std::string> titles;
        collect_titles(outline.getTopLevelOutlines(), titles);
        std::set<std::string> got(titles.begin(), titles.end());
        for (auto& title : into_range)
            EXPECT_TRUE(got.count(title)) << "missing " << title;
        // Every surviving item with a destination leads into the part.
        auto part_pages = QPDFPageDocumentHelper(copy).getAllPages();
        std::set<QPDFObjGen> kept;
        for (auto& page : part_pages)
            kept.insert(page.getObjectHandle().getObjGen());
        std::vector<QPDFOutlineObjectHelper> stack = outline.getTopLevelOutlines();
        while (!stack.empty()) {
            auto item = stack.back();
            stack.pop_back();
            auto page = item.getDestPage();
            if (!page.isNull()) {
                EXPECT_TRUE(kept.count(page.getObjGen())) << item.getTitle();
            }
            for (auto& kid : item.getKids())
                stack.push_back(kid);
        }
    }
}

} // namespace
