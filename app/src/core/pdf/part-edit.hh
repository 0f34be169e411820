// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The tools a part view is built with: reading source objects, and giving
// objects new bodies in the view without touching the source.
#pragma once

#include "part-view.hh"
#include "pdf-serializer.hh"

#include <algorithm>
#include <utility>
#include <vector>

namespace vellix {

using ByPage = std::vector<std::pair<uint64_t, uint32_t>>;

// A new direct dictionary with the entries of dict. qpdf's shallowCopy also
// copies direct values one level down, which for a page-tree node means its
// whole /Kids array on every part.
inline QPDFObjectHandle copy_dict(QPDFObjectHandle dict) {
    return QPDFObjectHandle::newDictionary(dict.getDictAsMap());
}

struct PartEditor {
    using Handle = QPDFObjectHandle;

    PartView& view;
    SourceModel& model;
    QPDF& qpdf;
    Handle catalog; // the part's catalog, already registered

    Handle object(QPDFObjGen og) { return qpdf.getObject(og); }

    // A value the model keeps as PDF text, as an object of this document:
    // references in it lead to the document's objects. qpdf reads a
    // reference only inside an array, so the value is read as one.
    Handle parsed(const std::string& text) {
        return Handle::parse(&qpdf, "[" + text + "]", "kept value").getArrayItem(0);
    }

    bool in_range(int64_t page) const {
        return page >= 0 && uint64_t(page) >= view.first && uint64_t(page) <= view.last;
    }

    // The entries of by_page whose page lies in the part.
    template <typename F> void for_each_in_range(const ByPage& by_page, F f) const {
        auto it = std::lower_bound(by_page.begin(), by_page.end(), std::make_pair(view.first, 0u));
        for (; it != by_page.end() && it->first <= view.last; ++it)
            f(it->second);
    }

    // The body the part writes for source, made a copy of its own first.
    Handle& override_copy(QPDFObjGen og) { return override_copy(object(og)); }
    Handle& override_copy(Handle source) {
        auto [it, added] = view.overrides.try_emplace(object_key(source));
        if (added)
            it->second = copy_dict(source);
        return it->second;
    }

    // Stores value as holder[key]: as the new body of the object holder
    // referred to there, or directly in holder.
    void place(Handle holder, const char* key, Handle value) {
        auto old = holder.getKey(key);
        if (old.isIndirect())
            view.overrides[object_key(old)] = value;
        else
            holder.replaceKey(key, value);
    }

    // place() for a value in prepared text (see append_prepared), which
    // qpdf parses only where it goes directly into holder.
    void place_prepared(Handle holder, const char* key, std::string value) {
        auto old = holder.getKey(key);
        if (old.isIndirect())
            view.prepared[object_key(old)] = std::move(value);
        else
            holder.replaceKey(key, parsed(prepared_as_text(value)));
    }

    // holder[key] as a dictionary the part may change.
    Handle writable(Handle holder, const char* key) {
        auto old = holder.getKey(key);
        if (old.isIndirect())
            return override_copy(old);
        auto copy = copy_dict(old);
        holder.replaceKey(key, copy);
        return copy;
    }
};

} // namespace vellix
