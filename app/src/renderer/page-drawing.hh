// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// Drawing thumbnails with poppler: what a renderer process does for the
// window. Needs no display.
#pragma once

#include <glib.h>
#include <optional>
#include <poppler.h>

namespace vellix::renderer {

// The document in bytes (taken as they are; the caller keeps its
// reference), opened with password (null: none), or null when poppler
// cannot open it; *locked, when given, then tells whether it needs a
// password or another than the one given. Without a password, a document
// that refuses to open is tried once more with the empty one.
PopplerDocument* open_preview_document(GBytes* bytes, const char* password = nullptr,
                                       bool* locked = nullptr);

// The height in pixels of the thumbnail of a page of the given size in
// points, drawn width pixels wide: rounded half away from zero, at least 1,
// clamped to the int range. None for a width or height of 0 or less.
std::optional<int> thumbnail_height(double page_width, double page_height, int width);

// A thumbnail as packed RGB rows, white behind the page.
struct Thumbnail {
    int width = 0;
    int height = 0;
    GBytes* pixels = nullptr; // owned by the caller
};

// Draws page index of document at scale times the thumbnail width. None when
// the page does not exist, has no usable size, would be taller than
// max_thumbnail_height or cannot be drawn.
std::optional<Thumbnail> render_thumbnail(PopplerDocument* document, int index, int scale);

} // namespace vellix::renderer
