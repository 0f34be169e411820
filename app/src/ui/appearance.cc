// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "appearance.hh"

#include "compat.hh"
#include "gobject-ptr.hh"

#include <string>

namespace vellix {

void apply_theme(const char* theme) {
    AdwColorScheme scheme = ADW_COLOR_SCHEME_DEFAULT;
    // A null theme is treated as empty. Like any unknown value, it leaves the scheme following the
    // system.
    switch (color_scheme_for(theme ? theme : "")) {
    case ColorScheme::ForceDark: scheme = ADW_COLOR_SCHEME_FORCE_DARK; break;
    case ColorScheme::ForceLight: scheme = ADW_COLOR_SCHEME_FORCE_LIGHT; break;
    case ColorScheme::Default: break;
    }
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(), scheme);
}

namespace {

// The dark scheme's changes, on the display while the style manager is dark.
struct DarkSheet {
    GtkCssProvider* provider = nullptr; // kept for the life of the process
    bool installed = false;
};

// Runs on each change of the manager's dark state and once at install. The installed flag keeps
// the provider from being added twice or removed when absent. Without a display, nothing changes.
void follow_dark_scheme(AdwStyleManager* manager, GParamSpec*, gpointer data) {
    auto* sheet = static_cast<DarkSheet*>(data);
    GdkDisplay* display = gdk_display_get_default();
    const bool dark = adw_style_manager_get_dark(manager);
    if (!display || dark == sheet->installed)
        return;
    if (dark)
        // Above the stylesheet, whose accent it replaces.
        gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(sheet->provider),
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    else
        gtk_style_context_remove_provider_for_display(display, GTK_STYLE_PROVIDER(sheet->provider));
    sheet->installed = dark;
}

} // namespace

void install_stylesheet() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return;
    const bool css_variables = ui::compat::has_css_variables();
    // GObjectPtr drops this reference on return. The display keeps its own once the provider is
    // added.
    ui::GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
    const std::string css(stylesheet_text(css_variables));
    ui::compat::load_css(provider.get(), css.c_str());
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider.get()),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    // Static, since its address is the signal's user data and must outlive every notify. Later
    // calls add the main sheet again but do not build the dark sheet or connect the handler a
    // second time.
    static DarkSheet dark;
    if (dark.provider)
        return;
    dark.provider = gtk_css_provider_new();
    const std::string dark_css(dark_stylesheet_text(css_variables));
    ui::compat::load_css(dark.provider, dark_css.c_str());
    AdwStyleManager* manager = adw_style_manager_get_default();
    g_signal_connect(manager, "notify::dark", G_CALLBACK(follow_dark_scheme), &dark);
    // Applies the current dark state at once, since the handler only sees later changes.
    follow_dark_scheme(manager, nullptr, &dark);
}

} // namespace vellix
