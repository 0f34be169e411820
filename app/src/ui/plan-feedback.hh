// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// What a screen reader learns of the plan beyond the labels that show it.
#pragma once

#include "window.hh"

#include <optional>
#include <string>

namespace vellix::ui {

// Called by every refresh with the number of files of a valid plan, or the
// error shown instead (error empty otherwise). Marks the ranges entry
// invalid, with the error as its description, while its text makes the
// error; and once the plan has stayed as it is for a moment, announces an
// error that appeared or a new number of files (not for the first plan of
// a document, whose page is read then).
void report_plan(const Context& ctx, std::optional<size_t> files, const std::string& error);

} // namespace vellix::ui
