// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The outline items a split by bookmarks can start parts at: those of the
// top three levels, with their titles and pages.
#pragma once

#include "part-writer.hh"
#include "source-model.hh"
#include "split-plan.hh"

#include <string>
#include <variant>
#include <vector>

namespace vellix {

// The items of levels 1 to deepest_bookmark_level of the outline of qpdf,
// which model describes, in outline order (preorder). Bounded: an item met
// before ends the chain that leads to it again (a /Next or /First that
// loops), deeper levels are not walked, and at most max_bookmarks items are
// read. A target that is not a page of the document is negative. Damage
// that qpdf cannot read past ends the walk with the items read so far.
// Borrows both.
inline constexpr size_t max_bookmarks = 1 << 20;
std::vector<Bookmark> read_bookmarks(QPDF& qpdf, const SourceModel& model);

using BookmarksResult = std::variant<std::vector<Bookmark>, PartError>;

// The same for the PDF at path, parsed into cache (or taken from it).
BookmarksResult read_bookmarks(SourceCache& cache, const std::string& path);

} // namespace vellix
