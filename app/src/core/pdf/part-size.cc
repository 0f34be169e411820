// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "part-size.hh"

#include "part-view.hh"
#include "pdf-serializer.hh"
#include "source-loader.hh"

#include <algorithm>
#include <exception>
#include <unordered_map>

namespace vellix {

namespace {

// Counts what it is given and keeps none of it.
class CountingSink : public OutputSink {
  protected:
    void put(const char*, size_t) override {}
};

// The longest part starting at page start that fits (0: not even its first
// page does), and the size of the part it returns.
struct Fit {
    uint64_t pages;
    uint64_t bytes;
};

class PartSearch {
  public:
    PartSearch(LoadedSource& source, uint64_t limit, const SizeProgress& progress,
               uint64_t* trial_writes)
        : source_(source), model_(source.model), limit_(limit), progress_(progress),
          trial_writes_(trial_writes) {}

    // Fit of the part at start, searching from guess pages; none when the
    // progress asked to stop.
    std::optional<Fit> longest(uint64_t start, uint64_t guess) {
        const uint64_t remaining = model_.pages.size() - start;
        std::unordered_map<uint64_t, uint64_t> sizes;
        uint64_t fits = 0;              // longest length known to fit
        uint64_t fails = remaining + 1; // shortest length known not to fit
        uint64_t step = 1;
        uint64_t length = std::clamp<uint64_t>(guess, 1, remaining);
        for (;;) {
            if (progress_ && !progress_(start, model_.pages.size()))
                return std::nullopt;
            const uint64_t bytes = part_size(source_, start, start + length - 1);
            if (trial_writes_)
                ++*trial_writes_;
            sizes[length] = bytes;
            if (bytes <= limit_)
                fits = length;
            else
                fails = length;
            if (fails == fits + 1)
                break;
            if (fails == remaining + 1) { // no length has failed yet: grow
                // Straight to where the size so far says the limit lies:
                // the bytes per page it gives include the part's fixed
                // share (fonts, catalog), so this stays short of it.
                const uint64_t estimate =
                    bytes > 0 ? static_cast<uint64_t>(double(length) * double(limit_) / double(bytes)) : 0;
                length = std::min(remaining, std::max(fits + step, estimate));
                step *= 2;
            } else if (fits == 0) { // none has fitted yet: shrink
                length = fails > step ? fails - step : 1;
                step *= 2;
            } else {
                length = fits + (fails - fits) / 2;
            }
        }
        if (fits == 0)
            return Fit{0, sizes[1]};
        return Fit{fits, sizes[fits]};
    }

  private:
    LoadedSource& source_;
    SourceModel& model_;
    uint64_t limit_;
    const SizeProgress& progress_;
    uint64_t* trial_writes_;
};

} // namespace

uint64_t part_size(LoadedSource& source, uint64_t first, uint64_t last) {
    // Read and copied where write_group does, so that the count is its size.
    PartView view = make_part_view(*source.qpdf, source.model, first, last, raw_objects(source));
    CountingSink sink;
    save_part(view, sink);
    return sink.offset();
}

SizePlanResult plan_by_size(LoadedSource& source, uint64_t limit, const SizeProgress& progress,
                            uint64_t* trial_writes) {
    SizePlan plan;
    plan.limit = limit;
    const uint64_t total = source.model.pages.size();
    PartSearch search(source, limit, progress, trial_writes);
    uint64_t guess = 1;
    try {
        for (uint64_t start = 0; start < total;) {
            auto fit = search.longest(start, guess);
            if (!fit)
                return SizeCancelled{};
            const uint64_t pages = std::max<uint64_t>(fit->pages, 1);
            plan.groups.emplace_back(start, start + pages - 1);
            plan.groups.back().oversized = fit->pages == 0;
            plan.bytes.push_back(fit->bytes);
            start += pages;
            guess = pages;
        }
    } catch (const std::exception& e) {
        return PartError{PartErrorKind::SourceInvalid, e.what()};
    }
    return plan;
}

SizePlanResult plan_by_size(SourceCache& cache, const std::string& path, uint64_t limit,
                            const SizeProgress& progress, uint64_t* trial_writes) {
    auto acquired = acquire_source(cache, path);
    if (auto* error = std::get_if<PartError>(&acquired))
        return *error;
    auto& source = *std::get<std::shared_ptr<LoadedSource>>(acquired);
    auto result = plan_by_size(source, limit, progress, trial_writes);
    forward_warnings(source);
    release_source(cache, source);
    return result;
}

} // namespace vellix
