// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The round trip a faithful part passes: every object the part writes under
// a number it had in the source, and does not rewrite, reads back equal to
// the source's object of that number, and nothing it uses went missing.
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
};

// The rules for a part saved from view of the document source.
PartComparison comparison_for(const PartView& view, QPDF& source);

// The differences between part and source, one line each (at most limit);
// empty when the part is faithful. Both documents are read through qpdf,
// which decrypts strings and streams of encrypted files.
std::vector<std::string> compare_part(QPDF& source, QPDF& part, const PartComparison& rules,
                                      size_t limit = 20);

// Opens the bytes of a part saved from view with qpdf and compares it with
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
