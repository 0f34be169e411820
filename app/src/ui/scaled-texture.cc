// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "scaled-texture.hh"

#include <algorithm>
#include <cmath>

// Wraps a GdkTexture in a GObject that implements GdkPaintable and reports an intrinsic size equal
// to the texture's pixel size divided by a scale. Drawing is passed on to the texture at whatever
// size GTK asks for, so all of its pixels go into the smaller box. scaled_texture_new fills the
// fields after g_object_new and takes a texture reference, which finalize drops again. Nothing
// changes after creation, which is why the paintable declares both its size and its contents
// static.
struct VellixScaledTexture {
    GObject parent_instance;
    GdkTexture* texture;
    int width;
    int height;
};

struct VellixScaledTextureClass {
    GObjectClass parent_class;
};

namespace {

// Declared ahead because G_DEFINE_FINAL_TYPE_WITH_CODE names it before its definition below.
void vellix_scaled_texture_paintable_init(GdkPaintableInterface* iface);

} // namespace

G_DEFINE_FINAL_TYPE_WITH_CODE(VellixScaledTexture, vellix_scaled_texture, G_TYPE_OBJECT,
                              G_IMPLEMENT_INTERFACE(GDK_TYPE_PAINTABLE,
                                                    vellix_scaled_texture_paintable_init))

namespace {

VellixScaledTexture* self_of(gpointer object) {
    return G_TYPE_CHECK_INSTANCE_CAST(object, vellix_scaled_texture_get_type(),
                                      VellixScaledTexture);
}

// Passes the requested width and height straight to the texture, so GTK does the downscaling at
// draw time.
void snapshot(GdkPaintable* paintable, GdkSnapshot* snapshot, double width, double height) {
    gdk_paintable_snapshot(GDK_PAINTABLE(self_of(paintable)->texture), snapshot, width, height);
}

// Both flags hold because the fields are only set in scaled_texture_new, so the paintable never
// needs to emit invalidate signals.
GdkPaintableFlags flags(GdkPaintable*) {
    return GdkPaintableFlags(GDK_PAINTABLE_STATIC_SIZE | GDK_PAINTABLE_STATIC_CONTENTS);
}

int intrinsic_width(GdkPaintable* paintable) {
    return self_of(paintable)->width;
}

int intrinsic_height(GdkPaintable* paintable) {
    return self_of(paintable)->height;
}

// Taken from the texture, not from the rounded width and height, so rounding cannot skew it:
// 301x401 at scale 2 reports 151x201 but keeps the ratio 301/401.
double intrinsic_aspect_ratio(GdkPaintable* paintable) {
    return gdk_paintable_get_intrinsic_aspect_ratio(GDK_PAINTABLE(self_of(paintable)->texture));
}

void vellix_scaled_texture_paintable_init(GdkPaintableInterface* iface) {
    iface->snapshot = snapshot;
    iface->get_flags = flags;
    iface->get_intrinsic_width = intrinsic_width;
    iface->get_intrinsic_height = intrinsic_height;
    iface->get_intrinsic_aspect_ratio = intrinsic_aspect_ratio;
}

} // namespace

// Releases the reference taken in scaled_texture_new and clears the field before chaining up.
static void vellix_scaled_texture_finalize(GObject* object) {
    g_clear_object(&self_of(object)->texture);
    G_OBJECT_CLASS(vellix_scaled_texture_parent_class)->finalize(object);
}

static void vellix_scaled_texture_class_init(VellixScaledTextureClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = vellix_scaled_texture_finalize;
}

static void vellix_scaled_texture_init(VellixScaledTexture*) {}

namespace vellix::ui {

GObjectPtr<GdkPaintable> scaled_texture_new(GdkTexture* texture, int scale) {
    auto* self = self_of(g_object_new(vellix_scaled_texture_get_type(), nullptr));
    self->texture = GDK_TEXTURE(g_object_ref(texture));
    // A scale of 0 or less counts as 1, so the division below never divides by zero.
    scale = std::max(1, scale);
    // lround rounds halves away from zero, so 1201 px at scale 2 gives 601. A 1 px texture at
    // scale 4 gives 0, which is raised to 1.
    self->width = std::max(1, int(std::lround(gdk_texture_get_width(texture) / double(scale))));
    self->height = std::max(1, int(std::lround(gdk_texture_get_height(texture) / double(scale))));
    return GObjectPtr<GdkPaintable>(GDK_PAINTABLE(self));
}

GdkTexture* scaled_texture_get_texture(GdkPaintable* paintable) {
    // A type check rather than a cast, so a foreign paintable yields null. No reference is added
    // to the texture returned.
    if (!G_TYPE_CHECK_INSTANCE_TYPE(paintable, vellix_scaled_texture_get_type()))
        return nullptr;
    return self_of(paintable)->texture;
}

} // namespace vellix::ui
