// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The logical structure tree of a tagged PDF: read once per parse, kept as
// plain data with its values as PDF text, then cut to each part's pages.
#pragma once

#include "part-edit.hh"
#include "source-model.hh"

#include <functional>
#include <memory>

namespace vellix {

// Reads the structure tree under the catalog's /StructTreeRoot into
// model.structure: every element with its entries and the items of its
// /K, and the entries of /ParentTree, /IDTree, /RoleMap and /ClassMap. It
// reads from first, then from parses that open makes, a new one every few
// thousand elements, so that what qpdf keeps of a large tree goes as it is
// read. The pages are settled later (settle_struct_tree).
void read_struct_tree(SourceModel& model, std::unique_ptr<QPDF> first,
                      const std::function<std::unique_ptr<QPDF>()>& open);

// Gives the tree's content its pages, once the page tree and the
// annotations are in model.
void settle_struct_tree(SourceModel& model);

// Keeps the elements with content on the part's pages, their ancestors and
// the elements without any content below those; the rest goes, and
// /ParentTree, /IDTree, /RoleMap and /ClassMap keep what the kept elements
// use. Marked-content ids and /StructParents keys stay as they are. Every
// kept element is written from the model. Fills view.struct_kept.
void cut_struct_tree(PartEditor& editor);

} // namespace vellix
