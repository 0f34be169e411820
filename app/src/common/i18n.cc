// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "i18n.hh"

#include <libintl.h>

namespace vellix {

// Looks the message up in the fixed text_domain through dgettext, so the result does not depend on
// which domain the process has set as its default.
const char* tr(const char* msgid) {
    return dgettext(text_domain, msgid);
}

std::string fill_placeholders(std::string_view text, std::initializer_list<Placeholder> pairs) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    // Example: "Part {n}" with the pair {"n", "3"}. At i = 5 the length test needs 8 - 5 >= 3, "n"
    // matches at 6 and '}' sits at 7, so isolate, "3", isolate are appended and i jumps to 8.
    while (i < text.size()) {
        if (text[i] == '{') {
            const Placeholder* hit = nullptr;
            for (const auto& pair : pairs) {
                const auto& name = pair.first;
                // The length test comes first, so the compare and the read at i + 1 + name.size()
                // both stay inside text. The first matching pair in list order wins.
                if (text.size() - i >= name.size() + 2 && text.compare(i + 1, name.size(), name) == 0 &&
                    text[i + 1 + name.size()] == '}') {
                    hit = &pair;
                    break;
                }
            }
            if (hit) {
                out.append(isolate_start);
                out.append(hit->second);
                out.append(isolate_end);
                i += hit->first.size() + 2;
                continue;
            }
        }
        // A '{' that starts no known token falls through to here and is copied like any other
        // byte.
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

std::string tr_format(const char* msgid, std::initializer_list<Placeholder> pairs) {
    return fill_placeholders(tr(msgid), pairs);
}

} // namespace vellix
