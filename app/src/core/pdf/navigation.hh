// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The document's navigation as parts need it: named destinations, the
// outline and page labels, read once per parse and kept as plain data,
// values as PDF text, so that the qpdf document they were read from can go
// (and with it everything reading them made it parse).
#pragma once

#include "raw-object.hh"
#include "source-model.hh"

#include <optional>

namespace vellix {

// Where a destination leads, before the page tree is known: a page object,
// a destination or an action kept in an object of its own (not read yet), a
// named destination (a name for the /Dests dictionary, a string for the
// name tree), no page at all (a web address, a script), or nowhere.
struct PendingTarget {
    enum class Kind : uint8_t { Page, Object, Action, Name, String, Pageless, Broken };
    Kind kind = Kind::Broken;
    QPDFObjGen og; // the page, or the destination's or action's object
    std::string key;
};

// What read_navigation found, waiting for the page tree.
struct NavigationDraft {
    std::vector<PendingTarget> tree_targets; // of each tree_dests entry, by index
    std::vector<PendingTarget> dict_targets;
    std::vector<PendingTarget> outline_targets;
};

// Reads the named destinations, the outline and the page labels of the
// document whose catalog is catalog into model, giving their objects their
// roles. The page tree need not be known, and destinations kept in objects
// of their own are not read: a parse made only for this keeps little.
NavigationDraft read_navigation(SourceModel& model, QPDFObjectHandle catalog);

// Gives the navigation its pages once the page tree is in model, reading
// the destinations kept in objects through qpdf, the parse the parts use.
void settle_navigation(QPDF& qpdf, SourceModel& model, const NavigationDraft& draft);

// Where a destination (array, name, string, or dictionary with /D), or a
// link or outline dictionary (/Dest or /A) leads; resolve: read a
// destination kept in an object now rather than leave it pending.
PendingTarget pending_destination(QPDFObjectHandle dest, bool resolve = true);
PendingTarget pending_target(QPDFObjectHandle holder, bool resolve = true);
// pending_target(holder) for a link or outline dictionary read from the
// source's bytes, following references through them; none where only qpdf
// can tell (an object that is not plain, a stream, a reference to a
// reference).
std::optional<PendingTarget> pending_target(RawObjects& raw, const RawTree& tree,
                                            const RawNode& holder);
// The page index of a target that is not pending an object.
int64_t settle(const SourceModel& model, const PendingTarget& target);

} // namespace vellix
