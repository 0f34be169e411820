// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// What the window and its renderer processes say to each other. A renderer
// is started with the document open on descriptor 3, its requests on
// standard input and its replies on standard output. Both ends run on the
// same machine, so every number travels in the machine's own byte order.
//
// Given confine_argument as its one argument, the renderer confines itself
// (see confinement.hh) before anything else. It first sends a hello, with
// the confinement it achieved, before it touches the document. Then it
// reads the document's password (a PasswordHeader and that many bytes; a
// length of 0: none) and sends one opened reply; after that it answers each
// render request with one page reply and stops at the end of its input.
// The password travels only through this pipe: never on a command line or
// in the environment, where other processes of the user could read it.
#pragma once

#include <cstdint>

namespace vellix::renderer {

// The descriptor on which a renderer finds its document.
inline constexpr int document_fd = 3;

// The argument that makes a renderer confine itself.
inline constexpr const char* confine_argument = "--confine";

// CPU time one open or one page may take before the renderer ends itself.
inline constexpr int cpu_seconds_per_task = 5;

// Exit status of a renderer that ran out of CPU time.
inline constexpr int exit_over_time = 3;

// Thumbnail pixel widths are this many pixels per unit of scale.
inline constexpr int thumbnail_width = 120;

// The largest scale a request may ask for.
inline constexpr int max_scale = 4;

// Pixels of a page reply are packed RGB rows without padding.
inline constexpr int bytes_per_pixel = 3;

// The tallest thumbnail drawn; taller pages stay empty. Also bounds what a
// reader of replies has to accept.
inline constexpr int max_thumbnail_height = 8192;

enum class ReplyKind : uint32_t {
    hello = 0x56524e31, // the renderer runs; nothing is read yet; index: ConfinementBits
    opened = 2,         // index: page count, 0 when the document did not open,
                        // opened_locked when it needs a password or another one
    page = 3,           // index, width, height and length bytes of pixels (length 0: failed)
};

// The index of an opened reply for a document that does not open without
// a password, or with the one given.
inline constexpr int32_t opened_locked = -1;

// The longest password a renderer accepts.
inline constexpr uint32_t max_password_length = 4096;

struct PasswordHeader {
    uint32_t length;
};

struct ReplyHeader {
    ReplyKind kind;
    int32_t index;
    int32_t width;
    int32_t height;
    uint32_t length;
};

struct RenderRequest {
    int32_t index; // 0-based page index
    int32_t scale; // 1 to max_scale
};

} // namespace vellix::renderer
