// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "password.hh"

#include <qpdf/QUtil.hh>

#include <algorithm>

namespace vellix {

namespace {

// Longer than any short-string buffer, so the bytes live in one heap block
// that the destructor can reach whole.
constexpr size_t least_capacity = 64;

} // namespace

Password::Password(const char* text, size_t size) {
    text_.reserve(std::max(size, least_capacity));
    text_.append(text, size);
}

Password::~Password() {
    wipe_memory(text_.data(), text_.capacity());
}

std::vector<std::string> password_candidates(const std::string& password) {
    const bool ascii = std::all_of(password.begin(), password.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii)
        return {password};
    std::vector<std::string> candidates{password};
    for (auto& other : QUtil::possible_repaired_encodings(password))
        if (std::find(candidates.begin(), candidates.end(), other) == candidates.end())
            candidates.push_back(std::move(other));
    return candidates;
}

} // namespace vellix
