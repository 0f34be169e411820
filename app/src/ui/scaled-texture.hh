// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// A texture shown at a fraction of its pixel size, so that a thumbnail drawn
// for a display of scale 2 takes the room of one drawn at scale 1 and shows
// every pixel it has.
#pragma once

#include "gobject-ptr.hh"

#include <gtk/gtk.h>

namespace vellix::ui {

// A paintable whose intrinsic size is texture's size divided by scale (at
// least 1). Takes a reference of its own to texture.
GObjectPtr<GdkPaintable> scaled_texture_new(GdkTexture* texture, int scale);

// The texture behind a paintable made by scaled_texture_new (borrowed), or
// null for any other paintable.
GdkTexture* scaled_texture_get_texture(GdkPaintable* paintable);

} // namespace vellix::ui
