// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// Contrast as drawn: the window rendered in each colour scheme, its pixels
// read back.
#include "harness.hh"

#include "appearance.hh"

#include <cmath>
#include <gtest/gtest.h>

namespace vellix::test {
namespace {

struct Rgb {
    double r, g, b;
};

double linear(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The contrast ratio of WCAG 2.
double contrast(Rgb a, Rgb b) {
    auto luminance = [](Rgb c) { return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b); };
    double la = luminance(a), lb = luminance(b);
    if (la < lb)
        std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

// The window drawn into an image, as on screen.
struct Rendered {
    int width = 0, height = 0;
    std::vector<guchar> pixels; // B, G, R, A rows, opaque

    explicit Rendered(GtkWindow* window) {
        gtk_test_widget_wait_for_draw(GTK_WIDGET(window));
        width = gtk_widget_get_width(GTK_WIDGET(window));
        height = gtk_widget_get_height(GTK_WIDGET(window));
        GObjectPtr<GdkPaintable> paintable(gtk_widget_paintable_new(GTK_WIDGET(window)));
        GtkSnapshot* snapshot = gtk_snapshot_new();
        gdk_paintable_snapshot(paintable.get(), snapshot, width, height);
        GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
        GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
        GObjectPtr<GdkTexture> texture(gsk_renderer_render_texture(renderer, node, nullptr));
        gsk_render_node_unref(node);
        width = gdk_texture_get_width(texture.get());
        height = gdk_texture_get_height(texture.get());
        pixels.resize(size_t(width) * size_t(height) * 4);
        gdk_texture_download(texture.get(), pixels.data(), size_t(width) * 4);
    }
    Rgb at(double x, double y) const {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
        return {pixels[i + 2] / 255.0, pixels[i + 1] / 255.0, pixels[i] / 255.0};
    }
    // The pixel at (x, y) of widget, in its own coordinates (from the corner
    // of its content, inside its padding).
    Rgb at(GtkWidget* widget, double x, double y) const {
        graphene_point_t in = GRAPHENE_POINT_INIT(float(x), float(y)), out;
        EXPECT_TRUE(gtk_widget_compute_point(widget, gtk_widget_get_ancestor(widget, GTK_TYPE_WINDOW), &in, &out));
        return at(out.x, out.y);
    }
};

Rgb text_colour(GtkWidget* widget) {
    GdkRGBA colour;
#if GTK_CHECK_VERSION(4, 10, 0)
    gtk_widget_get_color(widget, &colour);
#else
    gtk_style_context_get_color(gtk_widget_get_style_context(widget), &colour);
#endif
    return {colour.red, colour.green, colour.blue};
}

class Colours : public testing::TestWithParam<const char*> {
  protected:
    static void SetUpTestSuite() { install_stylesheet(); }
    void TearDown() override { apply_theme("system"); }
};

// Accent-coloured text (the footer's links) reads at 4.5:1 at least, and the
// active mode card stands out from the others by an outline of 3:1 at
// least against the window, in either scheme.
TEST_P(Colours, AccentTextAndActiveCardContrast) {
    apply_theme(GetParam());
    LoadedWindow loaded(2, Shown::Yes);
    TestWindow& w = loaded.w;
    Rendered shot(w.window);

    GtkWidget* footer = find_with_class(GTK_WIDGET(w.window), "app-footer");
    ASSERT_TRUE(footer);
    // In the footer's padding, clear of its text.
    const Rgb footer_background = shot.at(footer, -4, gtk_widget_get_height(footer) / 2.0);
    for (GtkWidget* link : find_widgets(footer, [](GtkWidget* x) { return GTK_IS_LINK_BUTTON(x); })) {
        GtkWidget* label = gtk_button_get_child(GTK_BUTTON(link));
        ASSERT_TRUE(label);
        EXPECT_GE(contrast(text_colour(label), footer_background), 4.5) << gtk_label_get_text(GTK_LABEL(label));
    }

    // The strongest contrast against the window's background along a card's
    // left edge, from inside its padding to the space beside it.
    const auto& cards = w.ctx->widgets.mode_cards;
    GtkWidget* card_grid = gtk_widget_get_ancestor(GTK_WIDGET(cards[0]), GTK_TYPE_FLOW_BOX);
    const Rgb window_background = shot.at(card_grid, 1, -3);
    auto edge_contrast = [&](GtkToggleButton* card) {
        double strongest = 1;
        const double middle = gtk_widget_get_height(GTK_WIDGET(card)) / 2.0;
        for (int x = -16; x <= 0; ++x)
            strongest = std::max(strongest, contrast(shot.at(GTK_WIDGET(card), x, middle), window_background));
        return strongest;
    };
    EXPECT_GE(edge_contrast(cards[0]), 3.0);
    EXPECT_LT(edge_contrast(cards[2]), 2.0);
}

// The strongest contrast against `against` over the pixels of widget from
// (x0, y0) to (x1, y1), in its own coordinates.
double strongest_contrast(const Rendered& shot, GtkWidget* widget, Rgb against, int x0, int y0, int x1, int y1) {
    double strongest = 1;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            strongest = std::max(strongest, contrast(shot.at(widget, x, y), against));
    return strongest;
}

// The chosen mode card and the keyboard focus look nothing alike: the
// chosen card is filled and carries a check mark, the focus is a ring
// around whatever has it and fills nothing; each stands out at 3:1 at
// least, the output preview's ring too.
TEST_P(Colours, ChosenCardAndFocusDiffer) {
    apply_theme(GetParam());
    LoadedWindow loaded(8, Shown::Yes);
    TestWindow& w = loaded.w;
    const auto& cards = w.ctx->widgets.mode_cards;
    GtkWidget* chosen = GTK_WIDGET(cards[0]);
    GtkWidget* focused = GTK_WIDGET(cards[2]);
    GtkWidget* plain = GTK_WIDGET(cards[1]);
    // Tabbed to, as a keyboard user would.
    ASSERT_TRUE(gtk_widget_grab_focus(plain));
    press_keys(w.window, {"Tab"});
    ASSERT_EQ(gtk_root_get_focus(GTK_ROOT(w.window)), focused);
    // The theme fades the ring in.
    run_for(500);
    Rendered shot(w.window);

    GtkWidget* card_grid = gtk_widget_get_ancestor(chosen, GTK_TYPE_FLOW_BOX);
    const Rgb window_background = shot.at(card_grid, 1, -3);
    const double middle = gtk_widget_get_height(chosen) / 2.0;
    // Inside the padding, clear of the text and the check mark.
    const Rgb chosen_fill = shot.at(chosen, 2, middle);
    const Rgb plain_fill = shot.at(plain, 2, middle);
    EXPECT_GE(contrast(chosen_fill, window_background), 3.0);
    // The check mark in the chosen card's top right corner, and none in
    // the focused one's.
    const int width = gtk_widget_get_width(chosen);
    EXPECT_GE(strongest_contrast(shot, chosen, chosen_fill, width - 30, -8, width - 2, 14), 3.0);
    EXPECT_LT(strongest_contrast(shot, focused, plain_fill, width - 30, -8, width - 2, 14), 1.5);
    // The focus fills nothing: the focused card's inside is the plain one's.
    EXPECT_LT(contrast(shot.at(focused, 2, middle), plain_fill), 1.1);
    // Its ring lies outside the card, over the window's background.
    EXPECT_GE(strongest_contrast(shot, focused, window_background, -16, int(middle), -11, int(middle)), 3.0);
    EXPECT_LT(strongest_contrast(shot, chosen, window_background, -16, int(middle), -11, int(middle)), 1.5);

    GtkWidget* preview = gtk_widget_get_ancestor(GTK_WIDGET(w.ctx->widgets.preview_list), GTK_TYPE_SCROLLED_WINDOW);
    ASSERT_TRUE(gtk_widget_grab_focus(preview));
    run_for(500);
    Rendered preview_shot(w.window);
    const int half = gtk_widget_get_height(preview) / 2;
    EXPECT_GE(strongest_contrast(preview_shot, preview, window_background, 0, half, 2, half), 3.0);
    EXPECT_LT(strongest_contrast(shot, preview, window_background, 0, half, 2, half), 1.5) << "no ring without the focus";
}

INSTANTIATE_TEST_SUITE_P(Schemes, Colours, testing::Values("light", "dark"));

} // namespace
} // namespace vellix::test
