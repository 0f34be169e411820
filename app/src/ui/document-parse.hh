// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The parse of the loaded document, shared by the workers that need more of
// it than its page count: the outline reading, the size measuring and the
// split. The file is parsed once per document, by whichever comes first.
#pragma once

#include "part-writer.hh"
#include "window.hh"

#include <memory>
#include <mutex>

namespace vellix::ui {

// One parse, for one worker at a time (lock). Like every read of the
// document, it takes only the file as it was opened, with its password.
// Letting go of a large parse frees millions of objects, which takes up to
// seconds: where the last holder lets go on the main thread, another worker
// does it.
class SharedParse {
  public:
    explicit SharedParse(const AppState& state);
    ~SharedParse();
    SharedParse(const SharedParse&) = delete;
    SharedParse& operator=(const SharedParse&) = delete;

    // Held while cache() is used.
    std::mutex lock;
    SourceCache& cache() { return *cache_; }

  private:
    std::shared_ptr<SourceCache> cache_;
};

} // namespace vellix::ui
