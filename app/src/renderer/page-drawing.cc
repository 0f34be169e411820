// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "page-drawing.hh"

#include "protocol.hh"
#include "gobject-ptr.hh"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <gio/gio.h>

namespace vellix::renderer {

using ui::CairoPtr;
using ui::CairoSurfacePtr;
using ui::ErrorPtr;
using ui::GObjectPtr;

namespace {

// Converts an opaque-white-backed ARGB32 image to packed RGB, composing any
// pixel the page left translucent over white.
GBytes* rgb_pixels(cairo_surface_t* surface, int width, int height) {
    // Cairo may pad each row past width times 4 bytes, so rows are read by stride but written back
    // packed.
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const size_t row_bytes = size_t(width) * bytes_per_pixel;
    // At most 480 by 8192 pixels reach here, so this is at most 11,796,480 bytes.
    auto* out = static_cast<unsigned char*>(g_malloc(row_bytes * size_t(height)));
    for (int y = 0; y < height; ++y) {
        const auto* row = data + size_t(y) * size_t(stride);
        unsigned char* dest = out + size_t(y) * row_bytes;
        for (int x = 0; x < width; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, row + size_t(x) * 4, 4);
            // ARGB32 colours are premultiplied by alpha, so adding 255 minus alpha composes over
            // white without overflow; for example alpha 128 and red 100 give 100 + 127 = 227.
            const unsigned white = 255 - (pixel >> 24);
            dest[0] = static_cast<unsigned char>(((pixel >> 16) & 0xff) + white);
            dest[1] = static_cast<unsigned char>(((pixel >> 8) & 0xff) + white);
            dest[2] = static_cast<unsigned char>((pixel & 0xff) + white);
            dest += bytes_per_pixel;
        }
    }
    // The GBytes takes ownership of out.
    return g_bytes_new_take(out, row_bytes * size_t(height));
}

} // namespace

PopplerDocument* open_preview_document(GBytes* bytes, const char* password, bool* locked) {
    // Cleared first, so success always leaves it false.
    if (locked)
        *locked = false;
    ErrorPtr error;
    // On failure this falls through to the stream below with an empty password.
    if (!password) {
        if (PopplerDocument* document =
                poppler_document_new_from_bytes(bytes, nullptr, error.out()))
            return document;
    }
    // With a password poppler reads through a memory stream: its bytes
    // constructor frees its stream twice when a password is given and
    // fails (22.x).
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    PopplerDocument* document =
        poppler_document_new_from_stream(stream.get(), goffset(g_bytes_get_size(bytes)),
                                         password ? password : "", nullptr, error.out());
    // Only an encryption error counts as locked; any other failure leaves it false.
    if (!document && locked)
        *locked = g_error_matches(error.get(), POPPLER_ERROR, POPPLER_ERROR_ENCRYPTED);
    return document;
}

std::optional<int> thumbnail_height(double page_width, double page_height, int width) {
    // Written negated so that NaN sizes are rejected too.
    if (!(page_width > 0) || !(page_height > 0))
        return std::nullopt;
    // An A4 page of 595 by 842 points at width 120 gives 842 × 120 / 595 ≈ 169.8, so 170.
    const double height = std::round(page_height * (width / page_width));
    // Infinity lands here too, and INT_MAX then fails the max_thumbnail_height check in
    // render_thumbnail.
    if (!(height < double(INT_MAX)))
        return INT_MAX;
    return std::max(1, static_cast<int>(height));
}

std::optional<Thumbnail> render_thumbnail(PopplerDocument* document, int index, int scale) {
    // Request values come from the pipe, so each is checked before poppler sees it.
    if (!document || index < 0 || index >= poppler_document_get_n_pages(document) || scale < 1 ||
        scale > max_scale)
        return std::nullopt;
    GObjectPtr<PopplerPage> page(poppler_document_get_page(document, index));
    if (!page)
        return std::nullopt;
    double page_width = 0, page_height = 0;
    poppler_page_get_size(page.get(), &page_width, &page_height);
    const int width = thumbnail_width * scale;
    const auto height = thumbnail_height(page_width, page_height, width);
    if (!height || *height > max_thumbnail_height)
        return std::nullopt;
    CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, *height));
    CairoPtr cr(cairo_create(surface.get()));
    // A surface that failed to be created gives a context in an error state, so this one check
    // covers both.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    // White goes under the page so that unpainted areas come out white.
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    // One factor on both axes keeps the page's proportions and matches how the height was worked
    // out.
    cairo_scale(cr.get(), width / page_width, width / page_width);
    poppler_page_render(page.get(), cr.get());
    // The pixels are read directly next, so pending drawing must be flushed first.
    cairo_surface_flush(surface.get());
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    return Thumbnail{width, *height, rgb_pixels(surface.get(), width, *height)};
}

} // namespace vellix::renderer
