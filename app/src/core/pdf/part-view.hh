// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// One part seen as a view over the unchanged source: the objects the part
// rewrites (page-tree nodes, catalog, navigation) as new direct objects
// under their source numbers, and the rule that decides which other objects
// it keeps. Saving the part numbers its objects anew (save_part).
#pragma once

#include "raw-object.hh"
#include "source-model.hh"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellix {

struct PartView {
    SourceModel* model = nullptr;
    uint64_t first = 0; // 0-based page indexes, inclusive
    uint64_t last = 0;
    bool whole = false;            // every page: nothing is cut
    std::vector<bool> struct_kept; // by structure element, in a cut part
    QPDF* qpdf = nullptr;          // the document model describes
    // Replacement bodies by object key; the source objects stay untouched.
    std::unordered_map<uint64_t, QPDFObjectHandle> overrides;
    // Replacement bodies as prepared text (see append_prepared), for the
    // objects written from the model alone.
    std::unordered_map<uint64_t, std::string> prepared;
    QPDFObjectHandle trailer; // direct; without /Size and cross-reference keys
    // Where save_part may copy unchanged objects from the source's bytes
    // instead of reading them through qpdf; null: never. Only for a source
    // that is not encrypted and whose parse has not warned.
    RawObjects* raw = nullptr;
    // Filled by save_part: the source object (or number of the model's own)
    // written under each part number; numbering[0] is null.
    std::vector<QPDFObjGen> numbering;
    // Filled by save_part: the objects of numbering it wrote through qpdf,
    // neither copied from the source's bytes nor from prepared text.
    std::vector<QPDFObjGen> parsed;
    // The objects make_part_view read through qpdf that save_part may
    // still copy from the bytes: they stay in the parse all the same.
    std::vector<QPDFObjGen> looked_up;

    // Whether the part writes the indirect object ref names. A reference to
    // an object it does not write is written as null, which is what a
    // reader makes of a reference to a missing object anyway.
    bool included(QPDFObjectHandle& ref) { return included(ref, object_key(ref)); }
    bool included(QPDFObjectHandle& ref, uint64_t key);
    // The same without the object, when its replacement or role decides;
    // none when the object must be read to tell.
    std::optional<bool> included(uint64_t key);
    // The same for the object key read from the source's bytes.
    bool included(const RawObject& object, uint64_t key);
    // The body to write for ref: its replacement, or the source object;
    // not for an object with a prepared body.
    QPDFObjectHandle body(QPDFObjectHandle& ref);

  private:
    std::optional<bool> decided_by_key(uint64_t key) const;
    // Whether the part writes an object that neither replacement nor role
    // decides, from what it is: its /Type (a name, without the slash) and
    // whether it has /Linearized matter for dictionaries and streams.
    bool keeps(RawObject::Kind kind, std::optional<std::string_view> type, bool linearized) const;

    std::unordered_map<uint64_t, bool> decided_;
};

// Thrown when the caller of make_part_view or save_part gave the part up.
struct SaveCancelled : std::runtime_error {
    SaveCancelled() : std::runtime_error("the part was cancelled") {}
};

// Builds the view of the pages first..last (last < model.pages.size()) of
// the document qpdf, which model describes, reading what it can from raw
// (see PartView::raw; null: everything through qpdf). Borrows all three;
// they must outlive the view. Throws SaveCancelled when cancelled (asked
// between the steps and every few hundred pages) returns true.
PartView make_part_view(QPDF& qpdf, SourceModel& model, uint64_t first, uint64_t last,
                        RawObjects* raw = nullptr, const std::function<bool()>& cancelled = {});

} // namespace vellix
