// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The logical structure tree of a tagged PDF: read once per parse, then cut
// to each part's pages.
#pragma once

#include "part-edit.hh"
#include "source-model.hh"

namespace vellix {

// Reads the structure tree under catalog /StructTreeRoot into
// model.structure: every element with the pages its content lies on, and
// the entries of /ParentTree and /IDTree with the elements they name.
// Reads through qpdf without changing the document.
void build_struct_tree(QPDF& qpdf, SourceModel& model, QPDFObjectHandle catalog);

// Keeps the elements with content on the part's pages, their ancestors and
// the elements without any content below those; the rest goes, and
// /ParentTree, /IDTree, /RoleMap and /ClassMap keep what the kept elements
// use. Marked-content ids and /StructParents keys stay as they are. Fills
// view.struct_kept.
void cut_struct_tree(PartEditor& editor);

} // namespace vellix
