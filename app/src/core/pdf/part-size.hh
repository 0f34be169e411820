// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// Parts no larger than a size limit, measured by the part writer itself:
// a part's size is the number of bytes writing it would write, counted
// without keeping them.
#pragma once

#include "part-writer.hh"
#include "source-loader.hh"
#include "split-plan.hh"

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace vellix {

// The number of bytes write_group writes for the pages first..last
// (last < model.pages.size()) of source. Throws std::runtime_error where
// the source cannot be read, as writing would.
uint64_t part_size(LoadedSource& source, uint64_t first, uint64_t last);

// Called before every trial write with the number of pages planned so far
// and the document's page count; returns false to stop the planning.
using SizeProgress = std::function<bool(uint64_t planned, uint64_t total)>;

struct SizeCancelled {};
using SizePlanResult = std::variant<SizePlan, PartError, SizeCancelled>;

// Cuts the document into runs of consecutive pages, each as long as it can
// be with its part at most limit bytes (limit >= 1); a page whose part
// alone is larger becomes a part of its own, marked oversized. Each part is
// found from a guess (the length of the part before it): grown towards
// where the sizes measured so far put the limit (or by doubling steps), or
// shrunk by doubling steps, then the interval is halved, so a document of
// even parts costs two or three trial writes per part. The length is the
// largest where a part's size grows with its pages, which it does unless
// pages share objects in unusual ways; every part of the plan was measured
// either way.
// trial_writes counts the trial writes, for benchmarks. qpdf's warnings
// stay with it.
SizePlanResult plan_by_size(LoadedSource& source, uint64_t limit, const SizeProgress& progress,
                            uint64_t* trial_writes = nullptr);

// The same for the PDF at path, parsed into cache (or taken from it).
SizePlanResult plan_by_size(SourceCache& cache, const std::string& path, uint64_t limit,
                            const SizeProgress& progress, uint64_t* trial_writes = nullptr);

} // namespace vellix
