// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "bookmarks.hh"

#include "logger.hh"
#include "source-loader.hh"

#include <exception>
#include <unordered_set>

namespace vellix {

namespace {

// A missing or non-string /Title gives an empty title, and the item is still listed.
std::string title_of(QPDFObjectHandle item) {
    auto title = item.getKey("/Title");
    return title.isString() ? title.getUTF8Value() : std::string();
}

} // namespace

std::vector<Bookmark> read_bookmarks(QPDF& qpdf, const SourceModel& model) {
    std::vector<Bookmark> bookmarks;
    try {
        auto root = qpdf.getRoot().getKey("/Outlines");
        if (!root.isDictionary())
            return bookmarks;
        // Visited indirect items are tracked by object_key. The root counts too, so an item whose
        // /Next or /First leads back to it ends that chain.
        std::unordered_set<uint64_t> seen;
        if (root.isIndirect())
            seen.insert(object_key(root));
        // One frame per level being walked: the next item of its chain.
        struct Frame {
            QPDFObjectHandle next;
            uint8_t level;
        };
        std::vector<Frame> stack{{root.getKey("/First"), 1}};
        while (!stack.empty() && bookmarks.size() < max_bookmarks) {
            Frame& frame = stack.back();
            auto item = frame.next;
            // A non-dictionary (a chain's end included) or an item seen before ends this level.
            // Popping resumes the parent level at its next sibling.
            if (!item.isDictionary() || (item.isIndirect() && !seen.insert(object_key(item)).second)) {
                stack.pop_back();
                continue;
            }
            frame.next = item.getKey("/Next");
            // The level is copied before the push_back below, which may reallocate stack and leave
            // frame dangling.
            const uint8_t level = frame.level;
            bookmarks.push_back(Bookmark{title_of(item), resolve_target(model, item), level});
            // Children are pushed on top and walked before the next sibling, which gives preorder.
            // Nothing is pushed at the deepest level.
            if (level < deepest_bookmark_level)
                stack.push_back(Frame{item.getKey("/First"), static_cast<uint8_t>(level + 1)});
        }
    } catch (const std::exception& e) {
        // Whatever qpdf throws keeps the items read so far and is only logged at Info.
        log_message(LogLevel::Info, std::string("outline read in part: ") + e.what());
    }
    return bookmarks;
}

BookmarksResult read_bookmarks(SourceCache& cache, const std::string& path) {
    auto acquired = acquire_source(cache, path);
    if (auto* error = std::get_if<PartError>(&acquired))
        return *error;
    auto& source = *std::get<std::shared_ptr<LoadedSource>>(acquired);
    auto bookmarks = read_bookmarks(*source.qpdf, source.model);
    forward_warnings(source);
    // Only reached once a source was acquired; the error path above returns before any release is
    // needed.
    release_source(cache, source);
    return bookmarks;
}

} // namespace vellix
