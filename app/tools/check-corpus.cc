// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// Checks the parts of real PDFs the way a user would meet them:
//
//   check-corpus [--pages N] [--keep DIR] FILE...
//
// For each file that poppler opens (as the window does): the part of every
// page, and single-page parts of up to N pages (default 12, spread over the
// document), are written in memory and checked:
// - every object reads back equal to the source's (compare_part), and no
//   object is written as a reference to itself;
// - the whole-document part has the source's outline titles, page labels,
//   encryption and structure tree root;
// - page i of a part draws and reads (text) as page i of the source;
// - qpdf --check finds nothing in a part it does not find in the source.
// Prints one line per file with a problem, then totals; exits 1 when any
// file had a problem. --keep writes the parts into DIR.
#include "logger.hh"
#include "part-compare.hh"
#include "part-view.hh"
#include "pdf-serializer.hh"
#include "source-loader.hh"

#include <cairo.h>
#include <poppler.h>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <cctype>
#include <regex>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Handle = QPDFObjectHandle;

constexpr int render_width = 80;

// Shared by every FileCheck of a run; files counts each argument, even one poppler cannot open,
// and problems counts files per kind, since a FileCheck reports each kind at most once.
struct Totals {
    int files = 0;
    int opened = 0;   // by poppler
    int refused = 0;  // by the part writer
    int faithful = 0; // no problem found
    int parts = 0;
    std::map<std::string, int> problems; // kind -> files
};

// Opens PDF bytes as the window does; g_bytes_new copies the bytes, so the string may go away
// after construction, and document stays null when poppler refuses them.
struct Poppler {
    PopplerDocument* document = nullptr;
    explicit Poppler(const std::string& bytes) {
        GBytes* data = g_bytes_new(bytes.data(), bytes.size());
        document = poppler_document_new_from_bytes(data, nullptr, nullptr);
        g_bytes_unref(data);
    }
    ~Poppler() {
        if (document)
            g_object_unref(document);
    }
    // A document poppler refused reports zero pages, which run takes as not opened.
    int pages() const { return document ? poppler_document_get_n_pages(document) : 0; }

    // The page drawn at render_width and its text; empty when poppler
    // cannot give the page.
    std::pair<std::string, std::string> page(int index) const {
        PopplerPage* page = poppler_document_get_page(document, index);
        if (!page)
            return {};
        double width = 0, height = 0;
        poppler_page_get_size(page, &width, &height);
        std::string pixels;
        if (width > 0 && height > 0) {
            // Example: a Letter page 612 wide scales by 80/612, about 0.1307, so its 792 height
            // gives 103.5 + 0.5, truncated to 104 rows; the height is clamped to between 1 and
            // 4000 rows.
            double scale = render_width / width;
            int h = std::max(1, std::min(4000, static_cast<int>(height * scale + 0.5)));
            auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, render_width, h);
            auto* cr = cairo_create(surface);
            // Painting white first makes whatever the page leaves undrawn the same in the source
            // and the part.
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
            cairo_scale(cr, scale, scale);
            poppler_page_render(page, cr);
            cairo_destroy(cr);
            // Flushing makes pending drawing reach the image buffer before its bytes are read
            // directly.
            cairo_surface_flush(surface);
            // Copies stride times height bytes, the whole buffer with any row padding, so equal
            // pages give equal strings.
            pixels.assign(reinterpret_cast<const char*>(cairo_image_surface_get_data(surface)),
                          static_cast<size_t>(cairo_image_surface_get_stride(surface)) * h);
            cairo_surface_destroy(surface);
        }
        char* text = poppler_page_get_text(page);
        std::string words = text ? text : "";
        g_free(text);
        g_object_unref(page);
        return {pixels, words};
    }
};

// Depth-first, parents before children, with an explicit stack: the reversed top level pops its
// first item first, and kids are pushed reversed so the first kid comes next. Example: A with kids
// A1 and A2, then B, gives A, A1, A2, B. The 100000 cap ends the walk even if the outline loops
// back on itself.
std::vector<std::string> outline_titles(QPDF& qpdf) {
    std::vector<std::string> titles;
    std::vector<QPDFOutlineObjectHelper> stack =
        QPDFOutlineDocumentHelper(qpdf).getTopLevelOutlines();
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty() && titles.size() < 100000) {
        auto item = stack.back();
        stack.pop_back();
        titles.push_back(item.getTitle());
        auto kids = item.getKids();
        stack.insert(stack.end(), kids.rbegin(), kids.rend());
    }
    return titles;
}

// Builds a string compared between source and part: "none" when unencrypted, otherwise revision,
// version, permissions, the stream and string methods, and the unparsed trailer /ID.
std::string encryption_of(QPDF& qpdf) {
    int R = 0, P = 0, V = 0;
    QPDF::encryption_method_e streams, strings, files;
    if (!qpdf.isEncrypted(R, P, V, streams, strings, files))
        return "none";
    auto id = qpdf.getTrailer().getKey("/ID");
    return "R" + std::to_string(R) + " V" + std::to_string(V) + " P" + std::to_string(P) + " " +
           std::to_string(streams) + std::to_string(strings) + " " + id.unparse();
}

// "N G obj N G R endobj": an object written as a reference to itself.
bool has_self_reference(const std::string& bytes) {
    // Returns the first non-space position at or after at, or the end of the bytes.
    auto skip_space = [&](size_t at) {
        while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at])))
            ++at;
        return at;
    };
    // For each " obj", the label is the text from the start of its line, for example "12 0"; the
    // object is flagged when its body, after whitespace, is "12 0 R" followed by whitespace and
    // endobj. A header that does not start its line yields a label with other text in it, which
    // never matches.
    for (size_t at = bytes.find(" obj"); at != std::string::npos; at = bytes.find(" obj", at + 4)) {
        size_t start = bytes.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        std::string label = bytes.substr(start, at - start); // "N G"
        size_t body = skip_space(at + 4);
        if (bytes.compare(body, label.size() + 2, label + " R") == 0 &&
            bytes.compare(skip_space(body + label.size() + 2), 6, "endobj") == 0)
            return true;
    }
    return false;
}

// Checks one file; built and run once per argument by main, accumulating into the shared Totals.
class FileCheck {
  public:
    FileCheck(const fs::path& path, int sample, const fs::path& keep, Totals& totals)
        : path_(path), sample_(sample), keep_(keep), totals_(totals) {}

    // Order matters: poppler must open the file before it counts as opened, load_source must
    // accept it, then the whole-document part is checked, then the sampled single-page parts. The
    // early returns skip finish, so an unopened or refused file is never counted faithful.
    void run() {
        ++totals_.files;
        std::string bytes = vellix::read_file(path_.string());
        Poppler viewer(bytes);
        int pages = viewer.pages();
        if (pages == 0)
            return;
        ++totals_.opened;
        auto loaded = vellix::load_source(bytes);
        auto* source = std::get_if<std::shared_ptr<vellix::LoadedSource>>(&loaded);
        if (!source) {
            ++totals_.refused;
            std::printf("%s: refused: %s\n", path_.filename().c_str(),
                        std::get<vellix::PartError>(loaded).detail.c_str());
            return;
        }
        auto& model = (*source)->model;
        if (model.pages.size() < static_cast<size_t>(pages))
            problem("fewer pages than the window shows",
                    std::to_string(model.pages.size()) + " of " + std::to_string(pages));
        // Only pages both poppler and the model know are checked.
        uint64_t count = std::min<uint64_t>(pages, model.pages.size());
        if (count == 0)
            return finish();
        QPDF original;
        original.setSuppressWarnings(true);
        original.processMemoryFile("source", bytes.data(), bytes.size());
        // The source is checked from its own path and each part from a temporary file, both
        // through qpdf_check_findings, so their findings compare as equal strings.
        source_findings_ = vellix::qpdf_check_findings(path_.string());
        part(**source, original, viewer, 0, count - 1);
        for (uint64_t page : sampled(count))
            part(**source, original, viewer, page, page);
        finish();
    }

  private:
    // Spreads n pages evenly, first and last included: for 100 pages and n = 12, i * 99 / 11 gives
    // 0, 9, 18, ..., 99. The set drops repeats, a sample of 0 gives none, and a negative one
    // converts to a huge unsigned value, so every page is sampled.
    std::vector<uint64_t> sampled(uint64_t count) const {
        std::set<uint64_t> pages;
        uint64_t n = std::min<uint64_t>(count, static_cast<uint64_t>(sample_));
        for (uint64_t i = 0; i < n; ++i)
            pages.insert(n == 1 ? 0 : i * (count - 1) / (n - 1));
        return {pages.begin(), pages.end()};
    }

    // The process id in the name keeps concurrent runs from writing the same temporary file; it is
    // removed once read.
    std::set<std::string> findings_of(const std::string& bytes, const std::string& name) {
        auto file = fs::temp_directory_path() /
                    ("check-corpus-" + std::to_string(::getpid()) + "-" + name + ".pdf");
        std::ofstream(file, std::ios::binary) << bytes;
        auto found = vellix::qpdf_check_findings(file.string());
        fs::remove(file);
        return found;
    }

    void part(vellix::LoadedSource& source, QPDF& original, const Poppler& viewer, uint64_t first,
              uint64_t last) {
        ++totals_.parts;
        // One-based and inclusive: pages 0 to 11 give "1-12", also used in the kept file's name.
        std::string label = std::to_string(first + 1) + "-" + std::to_string(last + 1);
        auto view = vellix::make_part_view(*source.qpdf, source.model, first, last,
                                           vellix::raw_objects(source));
        vellix::StringSink sink;
        try {
            vellix::save_part(view, sink);
        } catch (const std::exception& e) {
            problem("save failed", label + ": " + e.what());
            return;
        }
        const std::string& bytes = sink.bytes;
        if (!keep_.empty())
            std::ofstream(keep_ / (path_.stem().string() + "-" + label + ".pdf"), std::ios::binary)
                << bytes;
        // Scans the raw written bytes, before qpdf parses and possibly repairs them.
        if (has_self_reference(bytes))
            problem("object written as a reference to itself", label);
        QPDF written;
        written.setSuppressWarnings(true);
        // Any exception while parsing the part or comparing it is reported under one kind.
        try {
            written.processMemoryFile("part", bytes.data(), bytes.size());
            auto differences =
                vellix::compare_part(original, written, vellix::comparison_for(view, original), 3);
            // Only the first difference is printed.
            if (!differences.empty())
                problem("object differs from the source", label + ": " + differences.front());
            // Outline, labels, encryption and structure root are compared only when the part spans
            // every page of the model.
            if (first == 0 && last + 1 == source.model.pages.size())
                whole(original, written);
            if (original.getRoot().hasKey("/StructTreeRoot"))
                tags(original, written, first, last, label);
        } catch (const std::exception& e) {
            problem("qpdf cannot read the part", label + ": " + e.what());
        }
        // Only findings the source lacks count, so damage already in the source is not blamed on
        // the part.
        for (const auto& finding : findings_of(bytes, "part"))
            if (!source_findings_.count(finding))
                problem("qpdf --check finds what the source does not have", label + ": " + finding);
        Poppler reader(bytes);
        // With the wrong page count, page i of the part would not match page i of the source, so
        // comparison stops here.
        if (reader.pages() != static_cast<int>(last - first + 1)) {
            problem("part has the wrong page count", label);
            return;
        }
        // At most 40 pages per part are drawn and read, so a 500-page whole part compares pages 1
        // to 40.
        for (uint64_t p = first; p <= last && p < first + 40; ++p) {
            auto expected = viewer.page(static_cast<int>(p));
            if (expected.first.empty())
                continue; // poppler cannot draw it in the source either
            // The part's page index is relative: source page p is page p - first of the part.
            auto got = reader.page(static_cast<int>(p - first));
            if (expected.first != got.first)
                problem("page draws differently", "page " + std::to_string(p + 1) + " in " + label);
            if (expected.second != got.second)
                problem("page text differs", "page " + std::to_string(p + 1) + " in " + label);
        }
    }

    // Label checks stop at the first differing page, reporting it once.
    void whole(QPDF& original, QPDF& written) {
        if (outline_titles(original) != outline_titles(written))
            problem("outline differs in the whole part", "");
        QPDFPageLabelDocumentHelper a(original), b(written);
        auto pages = QPDFPageDocumentHelper(written).getAllPages().size();
        for (size_t p = 0; p < pages; ++p)
            if (a.getLabelForPage(static_cast<long long>(p)).unparse() !=
                b.getLabelForPage(static_cast<long long>(p)).unparse()) {
                problem("page labels differ in the whole part", "page " + std::to_string(p + 1));
                break;
            }
        if (encryption_of(original) != encryption_of(written))
            problem("encryption differs in the whole part",
                    encryption_of(original) + " / " + encryption_of(written));
        if (original.getRoot().hasKey("/StructTreeRoot") !=
            written.getRoot().hasKey("/StructTreeRoot"))
            problem("structure tree differs in the whole part", "");
    }

    // The part's structure tree names the content of its pages that the
    // source's named, under the same ids.
    void tags(QPDF& original, QPDF& written, uint64_t first, uint64_t last,
              const std::string& label) {
        // The source's marks are read on the first tagged part and kept for the file's later
        // parts.
        if (!source_marks_)
            source_marks_ = vellix::structure_marks(original);
        std::set<std::pair<int, int>> expected;
        // Marks on pages in range shift to part numbering: with first 5, mark (7, 3) becomes (2,
        // 3). The sets must be equal, so extra marks in the part count too.
        for (auto [page, id] : *source_marks_)
            if (page >= static_cast<int>(first) && page <= static_cast<int>(last))
                expected.emplace(page - static_cast<int>(first), id);
        if (vellix::structure_marks(written) != expected)
            problem("structure tree names other content than the source's", label);
    }

    // Each kind is printed and counted once per file, with only its first detail.
    void problem(const std::string& kind, const std::string& detail) {
        if (kinds_.insert(kind).second) {
            ++totals_.problems[kind];
            std::printf("%s: %s%s%s\n", path_.filename().c_str(), kind.c_str(),
                        detail.empty() ? "" : ": ", detail.c_str());
        }
    }

    void finish() {
        if (kinds_.empty())
            ++totals_.faithful;
    }

    fs::path path_;
    int sample_;
    fs::path keep_;
    Totals& totals_;
    std::set<std::string> kinds_;
    std::set<std::string> source_findings_;
    std::optional<std::set<std::pair<int, int>>> source_marks_; // read once
};

} // namespace

// Logging is off so only the tool's own lines reach the output.
int main(int argc, char** argv) {
    vellix::install_logger();
    vellix::set_log_level(vellix::LogLevel::Off);
    int sample = 12;
    fs::path keep;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A --pages or --keep without a value after it is taken as a file name; a non-numeric page
        // count reads as 0, leaving only the whole part.
        if (arg == "--pages" && i + 1 < argc)
            sample = std::atoi(argv[++i]);
        else if (arg == "--keep" && i + 1 < argc)
            keep = argv[++i];
        else
            files.emplace_back(arg);
    }
    if (files.empty()) {
        std::fputs("usage: check-corpus [--pages N] [--keep DIR] FILE...\n", stderr);
        // Without files, prints usage and exits 64.
        return 64;
    }
    Totals totals;
    for (const auto& file : files) {
        // An exception escaping a file's check is counted per file under its own kind, and the run
        // goes on.
        try {
            FileCheck(file, sample, keep, totals).run();
        } catch (const std::exception& e) {
            std::printf("%s: check failed: %s\n", file.filename().c_str(), e.what());
            ++totals.problems["check failed"];
        }
        // Flushing after each file makes its lines appear as soon as it is done.
        std::fflush(stdout);
    }
    std::printf("\n%d files, %d opened by poppler, %d refused by the writer, %d faithful, %d "
                "parts checked\n",
                totals.files, totals.opened, totals.refused, totals.faithful, totals.parts);
    for (auto& [kind, count] : totals.problems)
        std::printf("  %4d files: %s\n", count, kind.c_str());
    // A refused file adds no problem kind, so a run whose only failures are refusals still exits
    // 0.
    return totals.problems.empty() ? 0 : 1;
}
