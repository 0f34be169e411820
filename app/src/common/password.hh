// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// A document's open password, held in memory only: never written to
// settings, logs or command lines. Its bytes are overwritten when the last
// holder lets it go.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vellix {

class Password {
  public:
    // Copies size bytes from text into memory of its own.
    Password(const char* text, size_t size);
    ~Password();
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;

    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

// Shared by everything that opens the document: the page-tree check, the
// split's parse and the renderers. Null: the document opens without one.
using SharedPassword = std::shared_ptr<const Password>;

inline SharedPassword make_password(const std::string& text) {
    return std::make_shared<const Password>(text.data(), text.size());
}

// Overwrites size bytes at data in a way the compiler does not drop: a
// store to memory about to be freed is otherwise dead and may be left out.
inline void wipe_memory(void* data, size_t size) {
    auto* volatile bytes = static_cast<volatile unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = 0;
}

// The byte forms under which a password is worth trying: the text itself,
// and where it is not plain ASCII the encodings other programs may have
// used when they encrypted the file (a PDF's older handlers take the
// password in a single-byte encoding, its newer one in UTF-8).
std::vector<std::string> password_candidates(const std::string& password);

} // namespace vellix
