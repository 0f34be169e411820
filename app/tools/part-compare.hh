// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The round trip a faithful part passes: every object the part writes for
// an object of the source, and does not rewrite, reads back equal to that
// source object (through the writer's map from part numbers to source
// numbers: a reference must lead to the part's number for the object the
// source's leads to), and nothing it uses went missing.
// Shared by the tests, the fuzz targets and check-corpus.
#pragma once

#include "part-view.hh"

#include <qpdf/QPDF.hh>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vellix {

struct PartComparison {
    // Objects the part writes with a body of its own (catalog, cut
    // navigation, page-tree nodes); they are not compared.
    std::set<QPDFObjGen> rewritten;
    // Whether the part may leave out an object the source has, so that a
    // reference to it reads back as null: pages and structures of other
    // pages. Anything else a written object refers to must be in the part.
    std::function<bool(QPDFObjGen)> may_drop;
    // The source object of each part number (PartView::numbering).
    std::vector<QPDFObjGen> numbering;
};

// The rules for a part saved from view (after save_part, which numbers it)
// of the document source.
PartComparison comparison_for(const PartView& view, QPDF& source);

// Numbers view the way save_part numbered the part saved from an equal view
// (saving it where nothing keeps it): for a view made again to check a part
// that write_group wrote. Throws as save_part does.
void number_as_saved(PartView& view);

// The numbering write_group gives the part of pages first..last of the PDF
// at source_path: the source object of each part number, [0] null. Empty
// when the source does not load.
std::vector<QPDFObjGen> part_numbering(const std::string& source_path, uint64_t first,
                                       uint64_t last);

// The part's number for the source object numbered source_number
// (generation 0), or 0 when the part does not hold it.
int part_number(const std::vector<QPDFObjGen>& numbering, int source_number);

// The differences between part and source, one line each (at most limit);
// empty when the part is faithful. Both documents are read through qpdf,
// which decrypts strings and streams of encrypted files.
std::vector<std::string> compare_part(QPDF& source, QPDF& part, const PartComparison& rules,
                                      size_t limit = 20);

// Opens the bytes of a part saved from view (after save_part) with qpdf and compares it with
// source; a part qpdf cannot open is a difference of its own.
std::vector<std::string> check_part(QPDF& source, const PartView& view, const std::string& part,
                                    size_t limit = 20);

// The (page index, marked-content id) pairs the structure tree of a tagged
// document names, through elements and marked-content references.
std::set<std::pair<int, int>> structure_marks(QPDF& qpdf);

// Watches the PDF library's warnings (through the logger, which it takes
// over while it lives) for a cross-reference table rebuilt while a damaged
// file is read: from then on qpdf may read an object otherwise than before,
// so a part written earlier no longer compares with its source.
class RebuildWatch {
  public:
    RebuildWatch();
    ~RebuildWatch();
    RebuildWatch(const RebuildWatch&) = delete;
    RebuildWatch& operator=(const RebuildWatch&) = delete;
    bool seen() const { return seen_; }

  private:
    bool seen_ = false;
};

// What qpdf --check reports about the file at path, as kinds of finding
// without file names, numbers and offsets, so that a part's findings can be
// compared with its source's.
std::set<std::string> qpdf_check_findings(const std::string& path);

// The bytes of the file at path (empty when it cannot be read).
std::string read_file(const std::string& path);

} // namespace vellix
