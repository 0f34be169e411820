// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// Hostile structures: cycles and very long chains in every structure the
// part writer walks. Each source splits into one valid part per page, in
// process and through split-parts, with no crash, hang or runaway memory.
//
// With VELLIX_HOSTILE_DIR set, the sources are also left in that folder
// under their case names, to time split-parts on them.
#include "part-test-pdf.hh"

#include "logger.hh"
#include "part-writer.hh"
#include "source-loader.hh"

#include <gtest/gtest.h>

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cstdlib>
#include <limits>
#include <set>
#include <vector>

namespace {

using namespace part_test;
using vellix::OutputGroup;
using vellix::PartError;
using vellix::WrittenPart;

const fs::path tools_dir = TEST_TOOLS_DIR;

// How long the long chains and how deep the deep nestings are: far past
// what a recursive walk survives on a default stack.
constexpr int long_chain = 100000;

using Objects = std::map<int, std::string>;

std::string ref(int number) {
    return std::to_string(number) + " 0 R";
}

// Two pages (objects 3 and 4, drawn by content 9) under the root node 2,
// with entries added to the catalog and to the first page, and objects
// (numbered from 20) of their own.
std::string two_pages(const std::string& catalog_extra, const std::string& page_extra = "",
                      Objects extra = {}) {
    extra[1] = "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>";
    extra[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>";
    extra[3] = "<< /Type /Page /Parent 2 0 R /Contents 9 0 R " + page_extra + " >>";
    extra[4] = "<< /Type /Page /Parent 2 0 R /Contents 9 0 R >>";
    extra.try_emplace(9, stream_body("0 0 m 100 100 l S"));
    return raw_pdf(extra);
}

const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 9 0 R >>";
const std::string link_to_21 = "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest 21 0 R >>";
// An outline of one item (31) whose other entries are item.
const std::string outline_root = "<< /Type /Outlines /First 31 0 R /Last 31 0 R /Count 1 >>";
std::string outline_item(const std::string& item) {
    return "<< /Title (item) /Parent 30 0 R " + item + " >>";
}

std::string long_d_chain() {
    Objects objects{{20, link_to_21}};
    for (int i = 0; i < long_chain; ++i)
        objects[21 + i] = "<< /D " + ref(22 + i) + " >>";
    objects[21 + long_chain] = "[4 0 R /Fit]";
    return two_pages("", "/Annots [20 0 R]", objects);
}

std::string long_next_chain() {
    Objects objects{{30, "<< /Type /Outlines /First 31 0 R /Last " + ref(30 + long_chain) + " >>"}};
    for (int i = 1; i <= long_chain; ++i) {
        std::string next = i < long_chain ? " /Next " + ref(31 + i) : "";
        objects[30 + i] = outline_item("/Dest [" + ref(3 + i % 2) + " /Fit]" + next);
    }
    return two_pages("/Outlines 30 0 R", "", objects);
}

std::string deep_page_tree() {
    constexpr int first = 100;
    Objects objects{{1, "<< /Type /Catalog /Pages " + ref(first) + " >>"},
                    {3, "<< /Type /Page /Parent " + ref(first + long_chain - 1) +
                            " /MediaBox [0 0 9 9] /Contents 9 0 R >>"},
                    {9, stream_body("0 0 m 5 5 l S")}};
    for (int i = 0; i < long_chain; ++i) {
        std::string kid = i + 1 < long_chain ? ref(first + i + 1) : "3 0 R";
        std::string parent = i ? " /Parent " + ref(first + i - 1) : "";
        objects[first + i] = "<< /Type /Pages /Kids [" + kid + "] /Count 1" + parent + " >>";
    }
    return raw_pdf(objects);
}

std::string nested(const std::string& open, const std::string& close) {
    std::string text;
    text.reserve((open.size() + close.size()) * long_chain);
    for (int i = 0; i < long_chain; ++i)
        text += open;
    for (int i = 0; i < long_chain; ++i)
        text += close;
    return text;
}

constexpr int highest_object_number = 2147483647;

std::string page_listed_twice_beside_highest_number() {
    return raw_pdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                    {2, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>"},
                    {3, page},
                    {9, stream_body("0 0 m 100 100 l S")},
                    {highest_object_number, "(the last number)"}});
}

struct Case {
    const char* name;
    std::string bytes;
    uint64_t pages; // what the page tree holds, once its loops are cut
};

std::vector<Case> hostile_cases() {
    return {
        {"d-self-reference",
         two_pages("/Outlines 30 0 R", "/Annots [20 0 R]",
                   {{20, link_to_21},
                    {21, "<< /D 21 0 R >>"},
                    {30, outline_root},
                    {31, outline_item("/A << /S /GoTo /D 21 0 R >>")}}),
         2},
        // Every place a destination can be given, through a chain of two
        // objects that name each other.
        {"d-chain-of-two",
         two_pages("/Outlines 30 0 R /Dests << /a 21 0 R >> /Names << /Dests << /Names [(b) 22 0 R] "
                   ">> >> /OpenAction << /S /GoTo /D 22 0 R >>",
                   "/Annots [20 0 R]",
                   {{20, link_to_21},
                    {21, "<< /D 22 0 R >>"},
                    {22, "<< /D << /D 21 0 R >> >>"},
                    {30, outline_root},
                    {31, outline_item("/Dest 22 0 R")}}),
         2},
        {"d-chain-long", long_d_chain(), 2},
        // /Next loops back, /First names an ancestor and the item itself,
        // and /Parent goes round.
        {"outline-loops",
         two_pages("/Outlines 30 0 R", "",
                   {{30, "<< /Type /Outlines /First 31 0 R /Last 32 0 R /Count 3 >>"},
                    {31, "<< /Title (a) /Parent 33 0 R /Next 32 0 R /First 33 0 R /Last 33 0 R "
                         "/Dest [3 0 R /Fit] >>"},
                    {32, "<< /Title (b) /Parent 30 0 R /Prev 31 0 R /Next 31 0 R /First 32 0 R "
                         "/Dest [4 0 R /Fit] >>"},
                    {33, "<< /Title (c) /Parent 31 0 R /First 30 0 R /Next 33 0 R "
                         "/Dest [4 0 R /Fit] >>"}}),
         2},
        {"outline-next-long", long_next_chain(), 2},
        {"name-tree-cycle",
         two_pages("/Names << /Dests 20 0 R >>", "/Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 "
                                                 "9 9] /A << /S /GoTo /D (y) >> >>]",
                   {{20, "<< /Kids [20 0 R 21 0 R] >>"},
                    {21, "<< /Names [(x) [3 0 R /Fit] (y) [4 0 R /Fit]] /Kids [20 0 R 21 0 R] >>"}}),
         2},
        {"number-tree-cycle",
         two_pages("/PageLabels 20 0 R", "",
                   {{20, "<< /Kids [21 0 R] >>"},
                    {21, "<< /Kids [20 0 R 21 0 R] /Nums [0 << /S /r >> 1 << /S /A >>] >>"}}),
         2},
        // /K goes round through two elements and back to the root; /P
        // goes round too; the parent tree and the id tree contain
        // themselves.
        {"structure-tree-cycles",
         two_pages("/StructTreeRoot 70 0 R /MarkInfo << /Marked true >>", "/StructParents 0",
                   {{70, "<< /Type /StructTreeRoot /K [71 0 R] /ParentTree 75 0 R /IDTree 76 0 R "
                         "/RoleMap << /A /B /B /A >> >>"},
                    {71, "<< /Type /StructElem /S /A /P 72 0 R /ID (id) /K [72 0 R 74 0 R] >>"},
                    {72, "<< /Type /StructElem /S /P /P 71 0 R /Pg 3 0 R /K [0 71 0 R 70 0 R] >>"},
                    {74, "<< /Type /StructElem /S /P /P 74 0 R /Pg 4 0 R /K [74 0 R 0] >>"},
                    {75, "<< /Kids [75 0 R] /Nums [0 [72 0 R]] >>"},
                    {76, "<< /Kids [76 0 R] /Names [(id) 71 0 R] >>"}}),
         2},
        {"field-cycle",
         two_pages("/AcroForm << /Fields [60 0 R 61 0 R] >>", "/Annots [62 0 R]",
                   {{60, "<< /FT /Tx /T (a) /Kids [61 0 R] /Parent 61 0 R >>"},
                    {61, "<< /T (b) /Kids [60 0 R 62 0 R 61 0 R] /Parent 60 0 R >>"},
                    {62, "<< /Type /Annot /Subtype /Widget /Parent 61 0 R /Rect [0 0 9 9] "
                         "/P 3 0 R >>"}}),
         2},
        // An /Annots array that lists itself; a popup and its parent name
        // each other; a reply answers itself; one annotation on both pages.
        {"annotation-cycles",
         two_pages("", "/Annots 25 0 R",
                   {{4, "<< /Type /Page /Parent 2 0 R /Contents 9 0 R /Annots [20 0 R] >>"},
                    {20, "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /Popup 21 0 R "
                         "/IRT 20 0 R /P 3 0 R >>"},
                    {21, "<< /Type /Annot /Subtype /Popup /Rect [0 0 9 9] /Parent 20 0 R >>"},
                    {25, "[20 0 R 21 0 R 25 0 R]"}}),
         2},
        {"resources-cycle",
         two_pages("", "/Resources 80 0 R",
                   {{80, "<< /XObject << /X 81 0 R >> /Self 80 0 R >>"},
                    {81, stream_body("0 0 m 1 1 l S",
                                     " /Type /XObject /Subtype /Form /BBox [0 0 9 9] "
                                     "/Resources 80 0 R")}}),
         2},
        {"stream-length-self-reference",
         two_pages("", "", {{9, "<< /Length 9 0 R >>\nstream\n0 0 m 9 9 l S\nendstream"}}), 2},
        // Node 4 lists the root above it; node 2 lists itself; a page
        // lists the root as its kid.
        {"page-tree-cycles",
         raw_pdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                  {2, "<< /Type /Pages /Kids [3 0 R 2 0 R 4 0 R] /Count 3 >>"},
                  {3, page},
                  {4, "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 5 0 R 4 0 R] /Count 1 >>"},
                  {5, "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 200 200] /Contents 9 0 R "
                      "/Kids [2 0 R] >>"},
                  {9, stream_body("0 0 m 100 100 l S")}}),
         2},
        // Kids that are no dictionaries, a page without /Parent, a /Count
        // far above what the tree holds.
        {"page-tree-odd-kids",
         raw_pdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                  {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 1000000 >>"},
                  {3, "<< /Type /Page /MediaBox [0 0 200 200] /Contents 9 0 R >>"},
                  {4, "42"},
                  {5, "[1 2 3]"},
                  {6, page},
                  {9, stream_body("0 0 m 100 100 l S")}}),
         2},
        {"page-tree-deep", deep_page_tree(), 1},
        // A page listed twice, whose second listing the part writes under
        // a number of its own, in a file that uses the highest object
        // number there is.
        {"page-tree-highest-object-number", page_listed_twice_beside_highest_number(), 2},
        {"arrays-deep", two_pages("", "/Deep 20 0 R", {{20, nested("[", "]")}}), 2},
        {"dictionaries-deep", two_pages("", "/Deep 20 0 R", {{20, nested("<< /A ", ">> ")}}), 2},
    };
}

int page_count(const fs::path& pdf) {
    auto qpdf = open_pdf(pdf);
    return static_cast<int>(QPDFPageDocumentHelper(*qpdf).getAllPages().size());
}

TEST(PartHostile, EveryPageSplitsIntoAValidPart) {
    vellix::set_log_level(vellix::LogLevel::Off);
    const char* keep = std::getenv("VELLIX_HOSTILE_DIR");
    ScratchDir scratch;
    for (const auto& c : hostile_cases()) {
        SCOPED_TRACE(c.name);
        auto source = scratch.path / (std::string(c.name) + ".pdf");
        write_bytes(source, c.bytes);
        if (keep)
            write_bytes(fs::path(keep) / source.filename(), c.bytes);
        // Where qpdf finds the source sound, the parts must be too (qpdf
        // itself crashes on some of the deepest).
        const bool source_clean = run("qpdf --check " + quoted(source)) == 0;

        auto out = scratch.path / c.name;
        fs::create_directory(out);
        vellix::SourceCache cache;
        auto count = vellix::source_page_count(cache, source.string());
        ASSERT_TRUE(std::holds_alternative<uint64_t>(count));
        EXPECT_EQ(std::get<uint64_t>(count), c.pages);
        for (uint64_t p = 0; p < c.pages; ++p) {
            auto result = vellix::write_group(cache, source.string(), out.string(), OutputGroup{p, p});
            if (auto* error = std::get_if<PartError>(&result)) {
                ADD_FAILURE() << "page " << p << ": " << error->detail;
                continue;
            }
            const fs::path part = std::get<WrittenPart>(result).path;
            // qpdf walks a page tree recursively: one it cannot walk in the
            // source it cannot walk in the part either.
            if (source_clean) {
                EXPECT_EQ(page_count(part), 1);
                std::string report;
                EXPECT_EQ(run("qpdf --check " + quoted(part), &report), 0) << report;
            }
        }

        // The same through the command-line splitter, as a process of its
        // own: a crash shows as a signal instead of ending this test.
        auto tool_out = scratch.path / (std::string(c.name) + "-tool");
        fs::create_directory(tool_out);
        std::string printed;
        EXPECT_EQ(run((tools_dir / "split-parts").string() + " " + quoted(source) + " " +
                          quoted(tool_out),
                      &printed),
                  0)
            << printed;
        size_t written = 0;
        for ([[maybe_unused]] auto& entry : fs::directory_iterator(tool_out))
            ++written;
        EXPECT_EQ(written, c.pages);
    }
}

// The numbers the model gives what a part adds to the page tree must be
// free in the source, even where the source leaves none above its own.
TEST(PartHostile, AddedPageTreeNumbersAreFreeWhenTheSourceUsesTheHighestNumber) {
    vellix::set_log_level(vellix::LogLevel::Off);
    auto loaded = vellix::load_source(page_listed_twice_beside_highest_number());
    auto* source = std::get_if<std::shared_ptr<vellix::LoadedSource>>(&loaded);
    ASSERT_NE(source, nullptr);
    const auto& fresh = (*source)->model.fresh;
    ASSERT_FALSE(fresh.empty());
    const std::set<int> used{1, 2, 3, 9, highest_object_number};
    std::set<int> given;
    for (const auto& og : fresh) {
        EXPECT_GT(og.getObj(), 0);
        EXPECT_EQ(used.count(og.getObj()), 0u) << og.getObj();
        EXPECT_TRUE(given.insert(og.getObj()).second) << og.getObj();
    }
}

// A label range that starts at the largest number there is: a part that
// begins inside it moves the start on without wrapping round.
TEST(PartHostile, LabelStartAtTheLargestNumberDoesNotWrap) {
    vellix::set_log_level(vellix::LogLevel::Off);
    ScratchDir scratch;
    auto source = scratch.path / "label-start.pdf";
    write_bytes(source,
                two_pages("/PageLabels << /Nums [0 << /S /D /St 9223372036854775807 >>] >>"));
    vellix::SourceCache cache;
    auto result =
        vellix::write_group(cache, source.string(), scratch.path.string(), OutputGroup{1, 1});
    ASSERT_TRUE(std::holds_alternative<WrittenPart>(result));
    auto part = open_pdf(std::get<WrittenPart>(result).path);
    auto label = part->getRoot().getKey("/PageLabels").getKey("/Nums").getArrayItem(1);
    ASSERT_TRUE(label.getKey("/St").isInteger());
    EXPECT_EQ(label.getKey("/St").getIntValue(), std::numeric_limits<long long>::max());
}

} // namespace
