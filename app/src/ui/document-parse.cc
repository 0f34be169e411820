// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "document-parse.hh"

#include "background.hh"

#include <glib.h>

namespace vellix::ui {

SharedParse::SharedParse(const AppState& state)
    : cache_(state.document_stamp
                 ? std::make_shared<SourceCache>(*state.document_path, *state.document_stamp,
                                                 state.document_password)
                 : std::make_shared<SourceCache>(state.document_password)) {}

SharedParse::~SharedParse() {
    // Workers free it where they are; the main loop hands it to one.
    if (g_main_context_is_owner(g_main_context_default()))
        run_in_background(nullptr, [cache = std::move(cache_)]() mutable { cache.reset(); });
}

} // namespace vellix::ui
