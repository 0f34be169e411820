// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "harness.hh"

#include <gtest/gtest.h>

namespace vellix::test {
namespace {

using ui::GObjectPtr;
using ui::Own;

unsigned refcount(gpointer object) {
    return G_OBJECT(object)->ref_count;
}

TEST(GObjectPtr, AdoptRefCopyMoveResetRelease) {
    GObject* raw = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    g_object_ref(raw); // the test's own reference, so the count stays observable
    {
        GObjectPtr<GObject> adopted(raw); // takes over the new object's reference
        EXPECT_EQ(refcount(raw), 2u);
        GObjectPtr<GObject> extra(raw, Own::Ref);
        EXPECT_EQ(refcount(raw), 3u);
        GObjectPtr<GObject> copy(extra);
        EXPECT_EQ(refcount(raw), 4u);
        copy = adopted; // self-distinct copy assignment: releases one, takes one
        EXPECT_EQ(refcount(raw), 4u);
        copy = copy;
        EXPECT_EQ(refcount(raw), 4u);
        GObjectPtr<GObject> moved(std::move(copy));
        EXPECT_FALSE(copy);
        EXPECT_EQ(moved.get(), raw);
        EXPECT_EQ(refcount(raw), 4u);
        GObjectPtr<GObject> assigned;
        assigned = std::move(moved);
        EXPECT_EQ(refcount(raw), 4u);
        assigned.reset();
        EXPECT_EQ(refcount(raw), 3u);
        GObject* released = extra.release();
        EXPECT_FALSE(extra);
        EXPECT_EQ(refcount(raw), 3u);
        g_object_unref(released);
        EXPECT_EQ(adopted->ref_count, 2u);
    }
    EXPECT_EQ(refcount(raw), 1u);
    g_object_unref(raw);
}

TEST(Owner, FreesAndAdoptsPlainAllocations) {
    ui::CharPtr text(g_strdup("x"));
    EXPECT_STREQ(text.get(), "x");
    text.reset(g_strdup("y"));
    EXPECT_STREQ(text.get(), "y");
    ui::CharPtr other(std::move(text));
    EXPECT_FALSE(text);
    g_free(other.release());

    ui::ErrorPtr error;
    g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_FAILED, "first");
    g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_FAILED, "second"); // out() frees "first"
    EXPECT_STREQ(error.get()->message, "second");

    // GBytes hides its count; its free function shows when the last
    // reference went.
    static const char data[] = "abc";
    bool freed = false;
    GBytes* raw = g_bytes_new_with_free_func(data, 3, [](gpointer flag) { *static_cast<bool*>(flag) = true; },
                                             &freed);
    {
        ui::BytesPtr shared(raw, Own::Ref);
        ui::BytesPtr adopted(raw);
        EXPECT_EQ(g_bytes_get_size(shared.get()), 3u);
        shared.reset();
        EXPECT_FALSE(freed); // adopted still holds the creator's reference
    }
    EXPECT_TRUE(freed);

    // A floating variant is sunk by the owner that refs it, so the owner
    // holds the only reference.
    GVariant* floating = g_variant_new_int32(7);
    ui::VariantPtr variant(floating, Own::Ref);
    EXPECT_FALSE(g_variant_is_floating(variant.get()));
    EXPECT_EQ(g_variant_get_int32(variant.get()), 7);

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2, 2);
    ui::CairoSurfacePtr first(surface, Own::Ref);
    ui::CairoSurfacePtr second(surface);
    EXPECT_EQ(cairo_surface_get_reference_count(surface), 2u);
    first.reset();
    EXPECT_EQ(cairo_surface_get_reference_count(surface), 1u);
}

} // namespace
} // namespace vellix::test
