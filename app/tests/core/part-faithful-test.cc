// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// A part is a faithful copy of its pages: what a reader finds in it (page
// text, outline titles, document information, labels, encryption and
// permissions, tags) is what the source had for those pages, and every
// object it does not rewrite reads back equal to the source's.
#include "part-compare.hh"
#include "part-test-pdf.hh"

#include "logger.hh"
#include "part-view.hh"
#include "part-writer.hh"
#include "source-loader.hh"

#include <gtest/gtest.h>

#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace {

using namespace part_test;
using Handle = QPDFObjectHandle;
using Pages = std::vector<std::pair<uint64_t, uint64_t>>;

// Objects every fixture shares: a font, and the text of each page.
std::string page_text_stream(const std::string& text) {
    return stream_body("BT /F1 12 Tf 10 40 Td (" + text + ") Tj ET");
}

// Three pages "Page one".."Page three" with an outline whose titles are
// indirect strings (as LaTeX's hyperref writes them), a document
// information dictionary with an indirect title, and page labels.
std::map<int, std::string> outlined_objects() {
    return {
        {1, "<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R /PageMode /UseOutlines "
            "/PageLabels << /Nums [0 << /S /r >> 2 << /S /D /P (A-) >>] >> >>"},
        {2, "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R] /Count 3 /MediaBox [0 0 200 100] "
            "/Resources << /Font << /F1 5 0 R >> >> >>"},
        {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        {10, "<< /Type /Page /Parent 2 0 R /Contents 30 0 R >>"},
        {11, "<< /Type /Page /Parent 2 0 R /Contents 31 0 R >>"},
        {12, "<< /Type /Page /Parent 2 0 R /Contents 32 0 R >>"},
        {20, "<< /Type /Outlines /First 21 0 R /Last 23 0 R /Count 3 >>"},
        {21, "<< /Title 24 0 R /Parent 20 0 R /Next 22 0 R /Dest [10 0 R /XYZ 0 100 null] >>"},
        {22, "<< /Title 25 0 R /Parent 20 0 R /Prev 21 0 R /Next 23 0 R /Dest [11 0 R /Fit] >>"},
        {23, "<< /Title 26 0 R /Parent 20 0 R /Prev 22 0 R /Dest [12 0 R /Fit] >>"},
        {24, "(Chapter one)"},
        {25, "<FEFF00C9007400E9>"},
        {26, "(Third \\(3\\))"},
        {30, page_text_stream("Page one")},
        {31, page_text_stream("Page two")},
        {32, page_text_stream("Page three")},
        {40, "<< /Title 41 0 R /Author (Someone) >>"},
        {41, "(A title)"},
    };
}

std::string outlined_source() {
    return raw_pdf(outlined_objects(), Xref::Table, "1.7", " /Info 40 0 R");
}

// Every kind of object body that is not a dictionary or stream, each used
// where a reader notices it: the page's box, rotation, font name, and
// catalog entries.
std::string object_bodies_source() {
    return raw_pdf({
        {1, "<< /Type /Catalog /Pages 2 0 R /Nothing 18 0 R /Flag 19 0 R /Scale 21 0 R >>"},
        {2, "<< /Type /Pages /Kids [10 0 R 11 0 R] /Count 2 >>"},
        {10, "<< /Type /Page /Parent 2 0 R /MediaBox 13 0 R /Rotate 14 0 R /Contents 30 0 R "
             "/Resources << /Font << /F1 16 0 R >> >> >>"},
        {11, "<< /Type /Page /Parent 2 0 R /MediaBox 13 0 R /Contents 31 0 R "
             "/Resources << /Font << /F1 16 0 R >> >> >>"},
        {13, "[0 0 300 150]"},
        {14, "90"},
        {16, "<< /Type /Font /Subtype /Type1 /BaseFont 17 0 R >>"},
        {17, "/Helvetica"},
        {18, "null"},
        {19, "true"},
        {21, "0.75"},
        {30, page_text_stream("Turned page")},
        {31, page_text_stream("Upright page")},
    });
}

// Names with a '#' that starts no escape: an image resource drawn from the
// content stream under that name, and a catalog key.
std::string stray_hash_source() {
    return raw_pdf({
        {1, "<< /Type /Catalog /Pages 2 0 R /Odd#Key (kept) >>"},
        {2, "<< /Type /Pages /Kids [10 0 R 11 0 R] /Count 2 /MediaBox [0 0 100 100] >>"},
        {7, stream_body(std::string(1, '\0'), " /Type /XObject /Subtype /Image /Width 1 /Height 1 "
                                              "/ColorSpace /DeviceGray /BitsPerComponent 8")},
        {10, "<< /Type /Page /Parent 2 0 R /Contents 30 0 R "
             "/Resources << /XObject << /Im#1 7 0 R >> >> >>"},
        {11, "<< /Type /Page /Parent 2 0 R /Contents 31 0 R "
             "/Resources << /XObject << /Im#1 7 0 R >> >> >>"},
        {30, stream_body("q 60 0 0 60 20 20 cm /Im#1 Do Q")},
        {31, stream_body("q 30 0 0 30 10 10 cm /Im#1 Do Q")},
    });
}

// Pages as a viewer counts them: page one, page two, then page one again.
std::string listed_twice_source() {
    return raw_pdf({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [10 0 R 11 0 R 10 0 R] /Count 3 /MediaBox [0 0 200 100] "
            "/Resources << /Font << /F1 5 0 R >> >> >>"},
        {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        {10, "<< /Type /Page /Parent 2 0 R /Contents 30 0 R >>"},
        {11, "<< /Type /Page /Parent 2 0 R /Contents 31 0 R >>"},
        {30, page_text_stream("First page")},
        {31, page_text_stream("Second page")},
    });
}

// A node listed twice: its pages count twice.
std::string node_twice_source() {
    return raw_pdf({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 4 /MediaBox [0 0 200 100] "
            "/Resources << /Font << /F1 5 0 R >> >> >>"},
        {3, "<< /Type /Pages /Parent 2 0 R /Kids [10 0 R 11 0 R] /Count 2 >>"},
        {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        {10, "<< /Type /Page /Parent 3 0 R /Contents 30 0 R >>"},
        {11, "<< /Type /Page /Parent 3 0 R /Contents 31 0 R >>"},
        {30, page_text_stream("First page")},
        {31, page_text_stream("Second page")},
    });
}

// One page listed under two nodes with different inherited boxes: the
// second listing is a page of another size.
std::string inherited_twice_source() {
    return raw_pdf({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 "
            "/Resources << /Font << /F1 5 0 R >> >> >>"},
        {3, "<< /Type /Pages /Parent 2 0 R /Kids [10 0 R] /Count 1 /MediaBox [0 0 200 200] >>"},
        {4, "<< /Type /Pages /Parent 2 0 R /Kids [10 0 R] /Count 1 /MediaBox [0 0 300 100] >>"},
        {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        {10, "<< /Type /Page /Parent 3 0 R /Contents 30 0 R >>"},
        {30, page_text_stream("Shared page")},
    });
}

// A page written directly into /Kids instead of as an object of its own.
std::string direct_page_source() {
    return raw_pdf({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [10 0 R << /Type /Page /Parent 2 0 R /Contents 31 0 R >>] "
            "/Count 2 /MediaBox [0 0 200 100] /Resources << /Font << /F1 5 0 R >> >> >>"},
        {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        {10, "<< /Type /Page /Parent 2 0 R /Contents 30 0 R >>"},
        {30, page_text_stream("Indirect page")},
        {31, page_text_stream("Direct page")},
    });
}

// A catalog whose /Pages is the one page itself.
std::string pages_is_page_source() {
    return raw_pdf({
        {1, "<< /Type /Catalog /Pages 10 0 R >>"},
        {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        {10, "<< /Type /Page /Contents 30 0 R /MediaBox [0 0 200 100] "
             "/Resources << /Font << /F1 5 0 R >> >> >>"},
        {30, page_text_stream("Only page")},
    });
}

// A node that lists its own ancestor: the loop is skipped, the pages around
// it count.
std::string looped_tree_source() {
    return raw_pdf({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 11 0 R] /Count 2 /MediaBox [0 0 200 100] "
            "/Resources << /Font << /F1 5 0 R >> >> >>"},
        {3, "<< /Type /Pages /Parent 2 0 R /Kids [10 0 R 2 0 R] /Count 1 >>"},
        {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        {10, "<< /Type /Page /Parent 3 0 R /Contents 30 0 R >>"},
        {11, "<< /Type /Page /Parent 2 0 R /Contents 31 0 R >>"},
        {30, page_text_stream("Inner page")},
        {31, page_text_stream("Outer page")},
    });
}

// A tree thirty nodes deep whose every node lists the next one twice:
// counted in full it would hold a billion pages.
std::string doubling_tree_source() {
    std::map<int, std::string> objects{
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        {40, "<< /Type /Page /Parent 32 0 R /Contents 50 0 R >>"},
        {50, page_text_stream("Deep page")},
    };
    for (int node = 2; node < 32; ++node)
        objects[node] = "<< /Type /Pages /Kids [" + std::to_string(node + 1) + " 0 R " +
                        std::to_string(node + 1) + " 0 R] /Count 1073741824 " +
                        (node == 2 ? "/MediaBox [0 0 200 100] /Resources << /Font << /F1 5 0 R "
                                     ">> >> >>"
                                   : ">>");
    objects[32] = "<< /Type /Pages /Kids [40 0 R] /Count 1 >>";
    return raw_pdf(objects);
}

// A tagged document of three pages: Document > (Para "intro" on page 1,
// Para "body" on page 2, a Table whose cells lie on pages 2 and 3, a Link on
// page 3 with its annotation, an Artifact without content), with parent,
// id, role and class maps (the first two in objects of their own, or with
// direct_trees in the root; the root in the catalog with direct_root),
// /MarkInfo and /Lang.
std::string tagged_source(bool direct_trees = false, bool direct_root = false) {
    auto objects = std::map<int, std::string>{
        {1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 50 0 R /MarkInfo << /Marked true >> "
            "/Lang (en-GB) >>"},
        {2, "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R] /Count 3 /MediaBox [0 0 200 100] "
            "/Resources << /Font << /F1 5 0 R >> >> >>"},
        {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        {10, "<< /Type /Page /Parent 2 0 R /Contents 30 0 R /StructParents 0 >>"},
        {11, "<< /Type /Page /Parent 2 0 R /Contents 31 0 R /StructParents 1 >>"},
        {12, "<< /Type /Page /Parent 2 0 R /Contents 32 0 R /StructParents 2 /Annots [60 0 R] >>"},
        {30, stream_body("/Para <</MCID 0>> BDC BT /F1 12 Tf 10 60 Td (Intro) Tj ET EMC")},
        {31, stream_body("/Para <</MCID 0>> BDC BT /F1 12 Tf 10 60 Td (Body) Tj ET EMC "
                         "/Cell <</MCID 1>> BDC BT /F1 12 Tf 10 30 Td (Cell A) Tj ET EMC")},
        {32, stream_body("/Cell <</MCID 0>> BDC BT /F1 12 Tf 10 60 Td (Cell B) Tj ET EMC "
                         "/Link <</MCID 1>> BDC BT /F1 12 Tf 10 30 Td (Link) Tj ET EMC")},
        {50, "<< /Type /StructTreeRoot /K [51 0 R] /ParentTree 70 0 R /ParentTreeNextKey 4 "
             "/IDTree 75 0 R /RoleMap << /Para /P /Cell /TD /Unused /Span >> "
             "/ClassMap << /c1 << /O /Layout /Placement /Block >> "
             "/c2 << /O /Layout /Placement /Inline >> >> >>"},
        {51, "<< /Type /StructElem /S /Document /P 50 0 R "
             "/K [52 0 R 53 0 R 54 0 R 57 0 R 58 0 R] >>"},
        {52, "<< /Type /StructElem /S /Para /P 51 0 R /Pg 10 0 R /K 0 /ID (intro) /C /c1 >>"},
        {53, "<< /Type /StructElem /S /Para /P 51 0 R /Pg 11 0 R /K 0 /ID (body) >>"},
        {54, "<< /Type /StructElem /S /Table /P 51 0 R /K [55 0 R 56 0 R] /C /c2 >>"},
        {55, "<< /Type /StructElem /S /Cell /P 54 0 R /Pg 11 0 R /K 1 >>"},
        {56, "<< /Type /StructElem /S /Cell /P 54 0 R /K << /Type /MCR /Pg 12 0 R /MCID 0 >> >>"},
        {57, "<< /Type /StructElem /S /Link /P 51 0 R /Pg 12 0 R "
             "/K [1 << /Type /OBJR /Obj 60 0 R >>] >>"},
        {58, "<< /Type /StructElem /S /Artifact /P 51 0 R >>"},
        {60, "<< /Type /Annot /Subtype /Link /Rect [0 20 60 40] /StructParent 3 /Border [0 0 0] "
             "/A << /S /URI /URI (http://example.invalid/) >> >>"},
        {70, "<< /Kids [71 0 R] >>"},
        {71, "<< /Limits [0 3] /Nums [0 [52 0 R] 1 [53 0 R 55 0 R] 2 [56 0 R 57 0 R] 3 57 0 R] >>"},
        {75, "<< /Names [(body) 53 0 R (intro) 52 0 R] >>"},
    };
    if (direct_trees) {
        std::string& root = objects[50];
        root.replace(root.find("70 0 R"), 6, objects[71]);
        root.replace(root.find("75 0 R"), 6, objects[75]);
        objects.erase(70);
        objects.erase(71);
        objects.erase(75);
    }
    if (direct_root) {
        std::string& catalog = objects[1];
        catalog.replace(catalog.find("50 0 R"), 6, objects[50]);
        objects.erase(50);
    }
    return raw_pdf(objects);
}

// Objects far apart in number that only the second page uses, reached
// through stream dictionaries: a form with indirect resources and an
// indirect /Length, whose font has a /ToUnicode stream; and an indirect
// string in the page's /PieceInfo. A part of that page numbers them 1, 2,
// 3 … all the same.
std::string renumbered_source() {
    const std::string form = "BT /F2 10 Tf 5 5 Td (Form text) Tj ET";
    return raw_pdf(
        {
            {1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [10 0 R 90 0 R] /Count 2 /MediaBox [0 0 200 100] "
                "/Resources << /Font << /F1 5 0 R >> >> >>"},
            {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
            {10, "<< /Type /Page /Parent 2 0 R /Contents 30 0 R >>"},
            {30, page_text_stream("Plain page")},
            {40, "<< /Font << /F2 45 0 R >> >>"},
            {45, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /ToUnicode 46 0 R >>"},
            {46, stream_body("/CIDInit /ProcSet findresource begin end")},
            {70, "<< /Type /XObject /Subtype /Form /BBox [0 0 200 100] /Resources 40 0 R "
                  "/Length 71 0 R >>\nstream\n" +
                      form + "\nendstream"},
            {71, std::to_string(form.size())},
            {90, "<< /Type /Page /Parent 2 0 R /Contents 93 0 R "
                  "/Resources << /Font << /F1 5 0 R >> /XObject << /Fm 70 0 R >> >> "
                  "/PieceInfo << /Note << /Private 95 0 R >> >> >>"},
            {93, stream_body("BT /F1 12 Tf 10 60 Td (Far page) Tj ET /Fm Do")},
            {95, "(a string of its own)"},
        },
        Xref::Table, "1.7");
}

struct Encryption {
    const char* name;
    std::function<void(QPDFWriter&)> set;
};

// The outlined document encrypted with an empty user password and an
// owner password, without printing, copying or page assembly.
std::string encrypted(const Encryption& kind, std::string source = outlined_source()) {
    QPDF qpdf;
    qpdf.processMemoryFile("fixture", source.data(), source.size());
    QPDFWriter writer(qpdf);
    writer.setOutputMemory();
    writer.setStaticID(true);
    kind.set(writer);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

const Encryption encryptions[] = {
    {"RC4 40",
     [](QPDFWriter& w) {
         w.setR2EncryptionParametersInsecure("", "owner", false, false, false, true);
     }},
    {"RC4 128",
     [](QPDFWriter& w) {
         w.setR3EncryptionParametersInsecure("", "owner", true, false, false, true, true, false,
                                             qpdf_r3p_none);
     }},
    // Metadata in the clear takes the stream's own way through.
    {"AES 128",
     [](QPDFWriter& w) {
         w.setR4EncryptionParametersInsecure("", "owner", true, false, false, true, true, false,
                                             qpdf_r3p_low, false, true);
     }},
    {"AES 256",
     [](QPDFWriter& w) {
         w.setR6EncryptionParameters("", "owner", true, false, false, true, true, false,
                                     qpdf_r3p_none, true);
     }},
};

// The outlined document with an XMP metadata stream, for the metadata kept
// in the clear.
std::string outlined_with_metadata() {
    auto objects = outlined_objects();
    objects[1].replace(objects[1].rfind(">>"), 2, "/Metadata 45 0 R >>");
    objects[45] =
        stream_body("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>", " /Type /Metadata /Subtype /XML");
    return raw_pdf(objects, Xref::Table, "1.7", " /Info 40 0 R");
}

// The text of each page, as pdftotext reads it.
std::vector<std::string> page_texts(const fs::path& pdf) {
    std::string text;
    run("pdftotext -q " + quoted(pdf) + " -", &text);
    std::vector<std::string> pages;
    std::istringstream in(text);
    std::string page;
    while (std::getline(in, page, '\f'))
        pages.push_back(std::regex_replace(page, std::regex("\\s+$"), ""));
    return pages;
}

std::string encryption_report(const fs::path& pdf) {
    std::string report;
    run("qpdf --show-encryption " + quoted(pdf), &report);
    return report;
}

std::vector<std::string> outline_titles(QPDF& qpdf) {
    std::vector<std::string> titles;
    for (auto& item : QPDFOutlineDocumentHelper(qpdf).getTopLevelOutlines())
        titles.push_back(item.getTitle());
    return titles;
}

// (page index, marked-content id) pairs the page content marks.
using Marks = std::set<std::pair<int, int>>;

Marks content_marks(QPDF& qpdf) {
    static const std::regex mcid("/MCID (\\d+)");
    Marks marks;
    auto pages = QPDFPageDocumentHelper(qpdf).getAllPages();
    for (size_t i = 0; i < pages.size(); ++i) {
        auto buffer = pages[i].getObjectHandle().getKey("/Contents").getStreamData();
        std::string data(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
        for (std::sregex_iterator it(data.begin(), data.end(), mcid), end; it != end; ++it)
            marks.emplace(static_cast<int>(i), std::stoi((*it)[1]));
    }
    return marks;
}

class PartFaithful : public ::testing::Test {
  protected:
    void SetUp() override { vellix::set_log_level(vellix::LogLevel::Off); }

    // Writes a source; a file written again is a new document, split by a
    // new job with a cache of its own.
    fs::path source(const std::string& name, const std::string& bytes) {
        auto path = scratch.path / (name + ".pdf");
        write_bytes(path, bytes);
        cache_ = std::make_unique<vellix::SourceCache>();
        source_findings_.erase(path);
        return path;
    }

    // Writes pages first..last of source as write_group does, and checks
    // what every part must pass: objects read back equal to the source's,
    // and qpdf --check finds nothing the source does not have.
    fs::path part(const fs::path& from, uint64_t first, uint64_t last) {
        auto out = scratch.path / ("out-" + from.stem().string());
        fs::create_directories(out);
        auto result = vellix::write_group(*cache_, from.string(), out.string(),
                                          vellix::OutputGroup{first, last});
        if (auto* error = std::get_if<vellix::PartError>(&result)) {
            ADD_FAILURE() << "write failed: " << error->detail;
            return {};
        }
        fs::path path = std::get<vellix::WrittenPart>(result).path;
        expect_numbered_compactly(path);
        expect_round_trip(from, path, first, last);
        auto found = vellix::qpdf_check_findings(path.string());
        auto known = source_findings_.find(from);
        if (known == source_findings_.end())
            known = source_findings_.emplace(from, vellix::qpdf_check_findings(from.string())).first;
        const auto& had = known->second;
        for (const auto& finding : found)
            EXPECT_TRUE(had.count(finding)) << "qpdf --check: " << finding;
        return path;
    }

    // Objects 1, 2, 3 … with no gap, generation 0; and the cross-reference
    // stream after them, where there is one.
    void expect_numbered_compactly(const fs::path& path) {
        auto written = open_pdf(path);
        int expected = 1;
        for (auto& [og, entry] : written->getXRefTable()) {
            if (entry.getType() == 0)
                continue;
            EXPECT_EQ(og, QPDFObjGen(expected, 0));
            ++expected;
        }
    }

    void expect_round_trip(const fs::path& from, const fs::path& path, uint64_t first,
                           uint64_t last) {
        auto loaded = vellix::load_source(read_bytes(from));
        auto& source = *std::get<std::shared_ptr<vellix::LoadedSource>>(loaded);
        auto view = vellix::make_part_view(*source.qpdf, source.model, first, last);
        vellix::number_as_saved(view);
        auto original = open_pdf(from);
        auto written = open_pdf(path);
        for (const auto& difference :
             vellix::compare_part(*original, *written, vellix::comparison_for(view, *original)))
            ADD_FAILURE() << difference;
    }

    ScratchDir scratch;
    std::unique_ptr<vellix::SourceCache> cache_ = std::make_unique<vellix::SourceCache>();
    // What qpdf --check finds in each source as written, asked once.
    std::map<fs::path, std::set<std::string>> source_findings_;
};

// Every fixture, whole and cut: the text of every page is the source
// page's, and the round trip and qpdf --check hold (checked in part()).
TEST_F(PartFaithful, EveryPartReadsAsItsSourcePages) {
    struct Case {
        std::string name;
        std::string bytes;
        Pages groups;
    };
    std::vector<Case> cases{
        {"outlined", outlined_source(), {{0, 2}, {1, 1}, {1, 2}}},
        {"object-bodies", object_bodies_source(), {{0, 1}, {0, 0}, {1, 1}}},
        {"stray-hash", stray_hash_source(), {{0, 1}, {1, 1}}},
        {"listed-twice", listed_twice_source(), {{0, 2}, {2, 2}, {1, 2}}},
        {"inherited-twice", inherited_twice_source(), {{0, 1}, {1, 1}}},
        {"tagged", tagged_source(), {{0, 2}, {1, 1}, {2, 2}}},
        {"renumbered", renumbered_source(), {{0, 1}, {1, 1}}},
        {"renumbered object streams", with_object_streams(renumbered_source()), {{0, 1}, {1, 1}}},
        {"tagged object streams", with_object_streams(tagged_source()), {{1, 1}, {2, 2}}},
    };
    for (const auto& kind : encryptions) {
        cases.push_back({kind.name, encrypted(kind, outlined_with_metadata()), {{0, 2}, {1, 1}}});
        cases.push_back({std::string(kind.name) + " renumbered",
                         encrypted(kind, renumbered_source()),
                         {{1, 1}}});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto from = source(c.name, c.bytes);
        auto texts = page_texts(from);
        for (auto [first, last] : c.groups) {
            SCOPED_TRACE(std::to_string(first) + "-" + std::to_string(last));
            auto path = part(from, first, last);
            if (path.empty())
                continue;
            std::vector<std::string> expected(texts.begin() + first, texts.begin() + last + 1);
            EXPECT_EQ(page_texts(path), expected);
        }
    }
}

TEST_F(PartFaithful, OutlineInfoAndLabelsKeepTheirText) {
    auto from = source("outlined", outlined_source());
    auto original = open_pdf(from);
    const std::vector<std::string> all{"Chapter one", "\xC3\x89t\xC3\xA9", "Third (3)"};
    ASSERT_EQ(outline_titles(*original), all);
    struct Case {
        uint64_t first, last;
        std::vector<std::string> titles;
    };
    const Case cases[] = {{0, 2, all}, {1, 1, {all[1]}}, {1, 2, {all[1], all[2]}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "-" + std::to_string(c.last));
        auto written = open_pdf(part(from, c.first, c.last));
        EXPECT_EQ(outline_titles(*written), c.titles);
        EXPECT_EQ(written->getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "A title");
        QPDFPageLabelDocumentHelper labels(*written), source_labels(*original);
        for (uint64_t p = c.first; p <= c.last; ++p)
            EXPECT_EQ(labels.getLabelForPage(static_cast<long long>(p - c.first)).unparse(),
                      source_labels.getLabelForPage(static_cast<long long>(p)).unparse());
    }
}

// Page i of the part named for page i is the page a viewer shows as page i:
// a page listed twice is written twice, once under a number of its own; a
// direct page becomes an object of its own; a repeated page keeps the
// boxes its second place in the tree gives it; a loop in the tree is
// skipped; a tree that lists its nodes over and over is read as far as a
// viewer counts.
TEST_F(PartFaithful, PagesAreTheOnesAViewerCounts) {
    struct Case {
        const char* name;
        std::string bytes;
        uint64_t first, last;
        std::vector<std::string> texts;
        const char* size; // of the part's first page, as pdfinfo gives it
    };
    const Case cases[] = {
        {"listed-twice", listed_twice_source(), 2, 2, {"First page"}, "200 x 100"},
        {"listed-twice",
         listed_twice_source(),
         0,
         2,
         {"First page", "Second page", "First page"},
         "200 x 100"},
        {"node-twice", node_twice_source(), 2, 3, {"First page", "Second page"}, "200 x 100"},
        {"node-twice", node_twice_source(), 1, 2, {"Second page", "First page"}, "200 x 100"},
        {"inherited-twice", inherited_twice_source(), 1, 1, {"Shared page"}, "300 x 100"},
        {"inherited-twice", inherited_twice_source(), 0, 0, {"Shared page"}, "200 x 200"},
        {"direct-page", direct_page_source(), 1, 1, {"Direct page"}, "200 x 100"},
        {"direct-page", direct_page_source(), 0, 1, {"Indirect page", "Direct page"}, "200 x 100"},
        {"pages-is-page", pages_is_page_source(), 0, 0, {"Only page"}, "200 x 100"},
        {"looped-tree", looped_tree_source(), 1, 1, {"Outer page"}, "200 x 100"},
        {"looped-tree", looped_tree_source(), 0, 1, {"Inner page", "Outer page"}, "200 x 100"},
        {"doubling-tree", doubling_tree_source(), 0, 1, {"Deep page", "Deep page"}, "200 x 100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.first) + "-" +
                     std::to_string(c.last));
        auto path = part(source(c.name, c.bytes), c.first, c.last);
        EXPECT_EQ(page_texts(path), c.texts);
        std::string info;
        run("pdfinfo " + quoted(path), &info);
        EXPECT_NE(info.find(std::string("Page size:      ") + " " + c.size), std::string::npos)
            << info;
        auto written = open_pdf(path);
        EXPECT_EQ(QPDFPageDocumentHelper(*written).getAllPages().size(), c.texts.size());
    }
}

// Parts keep the source's security handler, revision, key length,
// permissions, owner and user entries and /ID: qpdf reports the same, and
// reads the same text through the same empty user password.
TEST_F(PartFaithful, EncryptionAndPermissionsStay) {
    for (const auto& kind : encryptions) {
        SCOPED_TRACE(kind.name);
        auto from = source("encrypted", encrypted(kind, outlined_with_metadata()));
        auto report = encryption_report(from);
        ASSERT_NE(report.find("extract for any purpose: not allowed"), std::string::npos) << report;
        for (auto [first, last] : Pages{{0, 2}, {2, 2}}) {
            auto path = part(from, first, last);
            EXPECT_EQ(encryption_report(path), report);
            auto original = open_pdf(from);
            auto written = open_pdf(path);
            EXPECT_EQ(written->getTrailer().getKey("/ID").unparse(),
                      original->getTrailer().getKey("/ID").unparse());
            EXPECT_EQ(outline_titles(*written).size(), last - first + 1);
        }
    }
}

// An update to an encrypted file whose page 3 lists the /Encrypt
// dictionary among its annotations, as a damaged file can: the dictionary
// is the file's encryption for every part all the same.
std::string encryption_listed_as_annotation(const std::string& encrypted) {
    QPDF qpdf;
    qpdf.processMemoryFile("encrypted", encrypted.data(), encrypted.size());
    auto trailer = qpdf.getTrailer();
    auto page = QPDFPageDocumentHelper(qpdf).getAllPages()[2].getObjectHandle();
    std::string body = page.unparseResolved();
    body.insert(body.rfind(">>"), "/Annots [" + trailer.getKey("/Encrypt").unparse() + "] ");
    std::string out = encrypted;
    const size_t offset = out.size();
    out += page.getObjGen().unparse(' ') + " obj\n" + body + "\nendobj\n";
    const size_t xref = out.size();
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    out += "xref\n" + std::to_string(page.getObjectID()) + " 1\n" + entry;
    auto start = encrypted.rfind("startxref");
    out += "trailer\n<< /Size " + trailer.getKey("/Size").unparse() + " /Root " +
           trailer.getKey("/Root").unparse() + " /Encrypt " + trailer.getKey("/Encrypt").unparse() +
           " /ID " + trailer.getKey("/ID").unparse() + " /Prev " +
           std::to_string(std::stoul(encrypted.substr(start + 9))) + " >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

TEST_F(PartFaithful, EncryptionStaysWhereTheFileMisusesItsDictionary) {
    auto from = source("misused", encryption_listed_as_annotation(encrypted(encryptions[1])));
    auto report = encryption_report(from);
    auto texts = page_texts(from);
    for (auto [first, last] : Pages{{0, 0}, {2, 2}}) {
        auto path = part(from, first, last);
        EXPECT_EQ(encryption_report(path), report);
        EXPECT_EQ(page_texts(path),
                  std::vector<std::string>(texts.begin() + first, texts.begin() + last + 1));
    }
}

// A tagged part keeps the elements with content on its pages, their
// ancestors and the elements without content; the structure tree names
// exactly the marked content of the part's pages, under the same ids.
TEST_F(PartFaithful, TagsAreCutToThePart) {
    struct Case {
        uint64_t first, last;
        const char* parent_tree; // keys
        const char* ids;
        const char* roles;
        const char* classes;
        std::set<int> absent; // elements left out
    };
    const Case cases[] = {
        {0, 2, "0 1 2 3 ", "body intro ", "/Cell /Para /Unused ", "/c1 /c2 ", {}},
        {0, 0, "0 ", "intro ", "/Para ", "/c1 ", {53, 54, 55, 56, 57}},
        {1, 1, "1 ", "body ", "/Cell /Para ", "/c2 ", {52, 56, 57}},
        {2, 2, "2 3 ", "", "/Cell ", "/c2 ", {52, 53, 55}},
    };
    // 0: the root and its trees in objects of their own; 1: the trees in
    // the root; 2: the root too in the catalog.
    for (int direct = 0; direct < 3; ++direct)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.first) + "-" + std::to_string(c.last) + " variant " +
                         std::to_string(direct));
            auto from =
                source("tagged-" + std::to_string(direct), tagged_source(direct >= 1, direct == 2));
            auto written = open_pdf(part(from, c.first, c.last));
            auto numbering = vellix::part_numbering(from.string(), c.first, c.last);
            auto catalog = written->getRoot();
            EXPECT_EQ(catalog.getKey("/Lang").getUTF8Value(), "en-GB");
            EXPECT_TRUE(catalog.getKey("/MarkInfo").getKey("/Marked").getBoolValue());
            auto root = catalog.getKey("/StructTreeRoot");
            ASSERT_TRUE(root.isDictionary());
            EXPECT_EQ(vellix::structure_marks(*written), content_marks(*written));
            EXPECT_FALSE(vellix::structure_marks(*written).empty());
            EXPECT_EQ(tree_keys(root.getKey("/ParentTree"), "/Nums"), c.parent_tree);
            EXPECT_EQ(tree_keys(root.getKey("/IDTree"), "/Names"), c.ids);
            EXPECT_EQ(keys_of(root.getKey("/RoleMap")), c.roles);
            EXPECT_EQ(keys_of(root.getKey("/ClassMap")), c.classes);
            // The element without content stays with its parent.
            EXPECT_NE(vellix::part_number(numbering, 58), 0);
            for (int number : c.absent)
                EXPECT_EQ(vellix::part_number(numbering, number), 0) << "element " << number;
            bool link_kept = c.last == 2;
            EXPECT_EQ(vellix::part_number(numbering, 60) != 0, link_kept);
        }
}

// A name whose '#' starts no escape is the same name in the part: the image
// the content stream draws under it is still found.
TEST_F(PartFaithful, StrayHashNamesReadAsInTheSource) {
    auto from = source("stray-hash", stray_hash_source());
    for (auto [first, last] : Pages{{0, 1}, {1, 1}}) {
        auto path = part(from, first, last);
        for (uint64_t p = first; p <= last; ++p)
            EXPECT_EQ(render(path, static_cast<int>(p - first + 1), scratch.path),
                      render(from, static_cast<int>(p + 1), scratch.path))
                << "page " << p + 1;
        auto written = open_pdf(path);
        EXPECT_EQ(written->getRoot().getKey(std::string("/Odd\0Key", 8)).getUTF8Value(), "kept");
    }
}

} // namespace
