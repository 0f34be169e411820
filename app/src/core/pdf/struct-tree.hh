// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The logical structure tree of a tagged PDF: read once per parse, kept as
// plain data with its values as PDF text, then cut to each part's pages.
#pragma once

#include "part-edit.hh"
#include "source-model.hh"

namespace vellix {

// Reads the structure tree under the catalog's /StructTreeRoot into
// model.structure: every element with its entries and the items of its
// /K, and the entries of /ParentTree, /IDTree, /RoleMap and /ClassMap, in
// one pass over qpdf, a parse made for reading the model: every element
// read is replaced there by null, so that the parse does not keep the tree
// (it is useless for writing parts afterwards). The pages are settled
// later (settle_struct_tree). With raw, the elements whose objects are
// plain are read from the source's bytes instead, which qpdf never holds.
void read_struct_tree(SourceModel& model, QPDF& qpdf, RawObjects* raw = nullptr);

// Gives the tree's content its pages, once the page tree and the
// annotations are in model.
void settle_struct_tree(SourceModel& model);

// Keeps the elements with content on the part's pages, their ancestors and
// the elements without any content below those; the rest goes, and
// /ParentTree, /IDTree, /RoleMap and /ClassMap keep what the kept elements
// use. Marked-content ids and /StructParents keys stay as they are. Every
// kept element is written from the model. Fills view.struct_kept.
void cut_struct_tree(PartEditor& editor);

// For a part of every page: has the elements the model holds written from
// it as they are, so that the part's parse does not read them all.
void write_struct_elements(PartEditor& editor);

} // namespace vellix
