// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// Asking for the open password of a protected PDF.
#pragma once

#include "password.hh"
#include "window.hh"

#include <functional>
#include <string>

namespace vellix::ui {

// Response ids of the password dialog.
namespace password_response {
inline constexpr const char* unlock = "unlock";
inline constexpr const char* cancel = "cancel";
} // namespace password_response

// Called with the password typed, or with null when the user cancelled.
using PasswordGiven = std::function<void(SharedPassword password)>;

// Shows the password dialog over the window for the PDF at path (raw
// bytes): "This PDF is protected", the file's name, a password entry and
// "Unlock" and "Cancel". wrong_before: the password given last did not
// open it, which the dialog says. Enter in the entry unlocks, Escape
// cancels; "Unlock" is answerable once something is typed. given runs
// once. Returns the dialog (owned by the toolkit), for tests.
GtkWidget* ask_document_password(const Context& ctx, const std::string& path, bool wrong_before,
                                 PasswordGiven given);

} // namespace vellix::ui
