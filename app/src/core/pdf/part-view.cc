// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "part-view.hh"

#include "navigation.hh"
#include "part-edit.hh"
#include "pdf-serializer.hh"
#include "struct-tree.hh"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace vellix {

namespace {

using Handle = QPDFObjectHandle;

struct Builder : PartEditor {
    // The handle the part refers to a page-tree entry by.
    Handle written(const TreeEntry& entry) { return object(entry.written); }

    // Whether the part writes the object og; read through qpdf only when
    // its replacement or role does not tell.
    bool keeps(QPDFObjGen og) {
        auto handle = object(og);
        return view.included(handle);
    }

    // Asked between the steps and every few hundred pages or nodes.
    void check_cancelled() {
        if (cancelled && cancelled())
            throw SaveCancelled();
    }
    void every_few(uint64_t i) {
        if (i % 256 == 255)
            check_cancelled();
    }

    void page_tree();
    void links();
    bool links_from_bytes(uint64_t p);
    void outline();
    void dests();
    void labels();
    void fields();
    void open_action();
    void make_trailer();

    const std::function<bool()>& cancelled;
};

// True when the source's /Kids of a node already lists exactly kids, so
// that the node needs no new body.
bool same_kids(Handle source, Handle kids) {
    auto old = source.getKey("/Kids");
    int count = kids.getArrayNItems();
    if (!old.isArray() || old.getArrayNItems() != count)
        return false;
    for (int i = 0; i < count; ++i) {
        auto item = old.getArrayItem(i);
        if (!item.isIndirect() || item.getObjGen() != kids.getArrayItem(i).getObjGen())
            return false;
    }
    return true;
}

bool refers_to(Handle value, QPDFObjGen og) {
    return value.isIndirect() && value.getObjGen() == og;
}

// Every node holding a page of the part lists exactly the part's pages
// under it; a node or page listed under a number of its own (a copy, or a
// direct one) gets its own body. Nodes the part keeps whole, with the right
// /Parent, stay as they are.
void Builder::page_tree() {
    if (model.nodes.empty()) {
        // The catalog names the only page: give it a tree.
        auto kids = Handle::newArray();
        kids.appendItem(written(model.pages[0]));
        auto root = Handle::newDictionary();
        root.replaceKey("/Type", Handle::newName("/Pages"));
        root.replaceKey("/Kids", kids);
        root.replaceKey("/Count", Handle::newInteger(1));
        view.overrides[object_key(model.made_root)] = root;
        catalog.replaceKey("/Pages", object(model.made_root));
        override_copy(model.pages[0].og).replaceKey("/Parent", object(model.made_root));
        return;
    }
    std::vector<uint32_t> stack{0};
    for (uint64_t visited = 0; !stack.empty(); ++visited) {
        every_few(visited);
        PageNode& node = model.nodes[stack.back()];
        stack.pop_back();
        auto kids = Handle::newArray();
        auto it =
            std::lower_bound(node.kids.begin(), node.kids.end(), view.first,
                             [](const PageKid& kid, uint64_t page) { return kid.end <= page; });
        for (; it != node.kids.end() && it->begin <= view.last; ++it) {
            if (it->node) {
                kids.appendItem(written(model.nodes[it->index]));
                stack.push_back(it->index);
            } else {
                kids.appendItem(written(model.pages[it->index]));
            }
        }
        uint64_t count = std::min(view.last + 1, node.end) - std::max(view.first, node.begin);
        auto source = tree_dict(qpdf, model, node);
        auto count_value = source.getKey("/Count");
        bool parent_ok = node.parent == no_index ||
                         refers_to(source.getKey("/Parent"), model.nodes[node.parent].written);
        if (node.written == node.og && parent_ok && same_kids(source, kids) &&
            count_value.isInteger() && count_value.getIntValue() == static_cast<long long>(count))
            continue;
        auto copy = copy_dict(source);
        copy.replaceKey("/Kids", kids);
        copy.replaceKey("/Count", Handle::newInteger(static_cast<long long>(count)));
        if (node.parent != no_index)
            copy.replaceKey("/Parent", written(model.nodes[node.parent]));
        view.overrides[object_key(node.written)] = copy;
    }
    for (uint64_t p = view.first; p <= view.last; ++p) {
        every_few(p);
        Page& page = model.pages[p];
        if (page.written == page.og && page.parent_ok)
            continue;
        auto copy = copy_dict(tree_dict(qpdf, model, page));
        copy.replaceKey("/Parent", written(model.nodes[page.parent]));
        copy.removeKey("/Kids");
        view.overrides[object_key(page.written)] = copy;
    }
}

// A link into a page the part leaves out loses its destination: it stays
// where it was, inert, instead of pointing at nothing.
void Builder::links() {
    for (uint64_t p = view.first; p <= view.last; ++p) {
        every_few(p);
        if (links_from_bytes(p))
            continue;
        const Page& page = model.pages[p];
        if (is_object(page.og))
            view.looked_up.push_back(page.og);
        auto source = page_dict(qpdf, model, p).getKey("/Annots");
        if (!source.isArray())
            continue;
        if (source.isIndirect())
            view.looked_up.push_back(source.getObjGen());
        std::vector<std::pair<int, Handle>> direct;
        int count = source.getArrayNItems();
        for (int i = 0; i < count; ++i) {
            auto annot = source.getArrayItem(i);
            if (annot.isIndirect())
                view.looked_up.push_back(annot.getObjGen());
            if (!annot.isDictionary() || !annot.getKey("/Subtype").isNameAndEquals("/Link"))
                continue;
            int64_t target = resolve_target(model, annot);
            if (target < 0 || in_range(target))
                continue;
            auto inert = copy_dict(annot);
            inert.removeKey("/Dest");
            inert.removeKey("/A");
            if (annot.isIndirect())
                view.overrides[object_key(annot)] = inert;
            else
                direct.emplace_back(i, inert);
        }
        if (direct.empty())
            continue;
        auto annots = Handle::newArray();
        for (int i = 0; i < count; ++i)
            annots.appendItem(source.getArrayItem(i));
        for (auto& [index, inert] : direct)
            annots.setArrayItem(index, inert);
        if (source.isIndirect())
            view.overrides[object_key(source)] = annots;
        else
            // A page written under a number of its own has its body there
            // already (page_tree); any other page gets a copy of its own.
            override_copy(page.written).replaceKey("/Annots", annots);
    }
}

// links() for page p, its annotations read from the source's bytes, so
// that the part's parse never holds them; the inert ones get prepared
// bodies. False, with nothing done, where qpdf must read the page: an
// object that is not plain, or a link given directly in the page, which
// would need a new body for the page or its /Annots.
bool Builder::links_from_bytes(uint64_t p) {
    using Type = RawNode::Type;
    RawObjects* raw = view.raw;
    const Page& page = model.pages[p];
    if (!raw || qpdf.anyWarnings() || !is_object(page.og))
        return false;
    auto page_tree = raw->tree(page.og);
    if (!page_tree || page_tree->nodes[0].type != Type::Dictionary)
        return false;
    std::optional<RawTree> held;
    const RawTree* list_tree = &*page_tree;
    const RawNode* list = page_tree->get(page_tree->nodes[0], "/Annots");
    if (list && list->type == Type::Reference) {
        held = raw->tree(list->og);
        if (!held || held->nodes[0].type == Type::Reference)
            return false;
        list_tree = &*held;
        list = &held->nodes[0];
    }
    if (!list || list->type != Type::Array)
        return true;
    std::vector<std::pair<uint64_t, std::string>> inert;
    for (uint32_t i = list->first; i != 0; i = list_tree->nodes[i].next) {
        const RawNode& item = list_tree->nodes[i];
        if (item.type == Type::Dictionary)
            return false;
        if (item.type != Type::Reference)
            continue;
        auto annot = raw->tree(item.og);
        if (!annot || !annot->plain())
            return false;
        const RawNode& dict = annot->nodes[0];
        if (dict.type == Type::Reference)
            return false;
        if (dict.type != Type::Dictionary)
            continue;
        const RawNode* subtype = annot->get(dict, "/Subtype");
        if (subtype && subtype->type == Type::Reference)
            return false;
        if (!subtype || subtype->type != Type::Name || annot->token(*subtype) != "/Link")
            continue;
        auto pending = pending_target(*raw, *annot, dict);
        if (!pending)
            return false;
        const int64_t target = settle(model, *pending);
        if (target < 0 || in_range(target))
            continue;
        std::string body = "<<";
        for (const auto& [key, value] : annot->entries(dict))
            if (key != "/Dest" && key != "/A")
                append_prepared_entry(body, key, *annot, *value);
        body += ">>";
        inert.emplace_back(object_key(item.og), std::move(body));
    }
    for (auto& [key, body] : inert)
        view.prepared[key] = std::move(body);
    return true;
}

// Keeps the items that lead into the part's pages or to no page at all,
// with their ancestors; an ancestor kept only for its children loses its
// destination but keeps its title. Counts follow the open/closed state.
void Builder::outline() {
    if (!is_object(model.outline_root))
        return;
    std::unordered_set<int32_t> marked;
    std::vector<int32_t> kept;
    auto mark = [&](int32_t item) {
        while (item >= 0 && marked.insert(item).second) {
            kept.push_back(item);
            item = model.outline[item].parent;
        }
    };
    for_each_in_range(model.outline_by_page,
                      [&](uint32_t item) { mark(static_cast<int32_t>(item)); });
    for (uint32_t item : model.pageless_outline)
        mark(static_cast<int32_t>(item));
    if (kept.empty()) {
        catalog.removeKey("/Outlines");
        return;
    }
    std::sort(kept.begin(), kept.end());
    std::unordered_map<int32_t, std::vector<int32_t>> children;
    for (int32_t item : kept)
        children[model.outline[item].parent].push_back(item);
    std::unordered_map<int32_t, long long> visible;
    auto shown = [&](int32_t item) { return 1 + (model.outline[item].open ? visible[item] : 0); };
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        long long sum = 0;
        auto found = children.find(*it);
        if (found != children.end())
            for (int32_t child : found->second)
                sum += shown(child);
        visible[*it] = sum;
    }
    // Bodies are prepared text, so that neither writing them nor linking
    // the items makes qpdf read an item.
    auto reference_entry = [](std::string& text, const char* key, QPDFObjGen og) {
        text += key;
        text += ' ';
        append_prepared_reference(text, og);
        text += ' ';
    };
    auto link = [&](std::string& text, const char* key, int32_t item) {
        reference_entry(text, key, item < 0 ? model.outline_root : model.outline[item].og);
    };
    auto count_entry = [](std::string& text, long long count) {
        text += "/Count ";
        text += std::to_string(count);
        text += ' ';
    };
    for (auto& [parent, list] : children) {
        for (size_t i = 0; i < list.size(); ++i) {
            const OutlineItem& item = model.outline[list[i]];
            std::string& text = view.prepared[object_key(item.og)];
            text = "<<";
            text += item.body.entries;
            if (item.target == pageless_target || in_range(item.target))
                text += item.body.dest;
            if (is_object(item.body.element) && keeps(item.body.element))
                reference_entry(text, "/SE", item.body.element);
            link(text, "/Parent", parent);
            if (i > 0)
                link(text, "/Prev", list[i - 1]);
            if (i + 1 < list.size())
                link(text, "/Next", list[i + 1]);
            auto own = children.find(list[i]);
            if (own != children.end()) {
                link(text, "/First", own->second.front());
                link(text, "/Last", own->second.back());
                long long count = visible[list[i]];
                count_entry(text, item.open ? count : -count);
            }
            text += ">>";
        }
    }
    const auto& top = children[-1];
    long long total = 0;
    for (int32_t item : top)
        total += shown(item);
    const OutlineBody& root = model.outline_root_body;
    std::string& text = view.prepared[object_key(model.outline_root)];
    text = "<<" + root.entries + root.dest;
    if (is_object(root.element))
        reference_entry(text, "/SE", root.element);
    link(text, "/First", top.front());
    link(text, "/Last", top.back());
    count_entry(text, total);
    text += ">>";
}

// The named destinations that lead into the part, in one flat name tree
// and one /Dests dictionary, in the source's order.
void Builder::dests() {
    if (model.has_dest_tree) {
        std::vector<uint32_t> kept;
        for_each_in_range(model.tree_dests_by_page, [&](uint32_t i) { kept.push_back(i); });
        std::sort(kept.begin(), kept.end());
        auto names = writable(catalog, "/Names");
        if (kept.empty()) {
            names.removeKey("/Dests");
            if (names.getKeys().empty())
                catalog.removeKey("/Names");
        } else {
            std::string flat = "<</Names [";
            for (uint32_t i : kept) {
                const NamedDest& dest = model.tree_dests[i];
                append_prepared_string(flat, dest.key);
                flat += ' ';
                flat += dest.value;
                flat += ' ';
            }
            flat += "]>>";
            place_prepared(names, "/Dests", std::move(flat));
        }
    }
    if (model.has_dest_dict) {
        std::string dict = "<<";
        size_t count = 0;
        for_each_in_range(model.dict_dests_by_page, [&](uint32_t i) {
            append_prepared(dict, Handle::newName(model.dict_dests[i].key));
            dict += ' ';
            dict += model.dict_dests[i].value;
            dict += ' ';
            ++count;
        });
        dict += ">>";
        if (count == 0)
            catalog.removeKey("/Dests");
        else
            place_prepared(catalog, "/Dests", std::move(dict));
    }
}

Handle label_dict(const PageLabel& label, uint64_t skipped) {
    auto dict = Handle::newDictionary();
    if (!label.style.empty())
        dict.replaceKey("/S", Handle::newName(label.style));
    if (label.prefix)
        dict.replaceKey("/P", Handle::newString(*label.prefix));
    if (label.start || skipped) {
        // The file's start number may be the largest there is: the moved
        // one stays there instead of wrapping round.
        long long start = label.start.value_or(1);
        if (__builtin_add_overflow(start, static_cast<long long>(skipped), &start))
            start = std::numeric_limits<long long>::max();
        dict.replaceKey("/St", Handle::newInteger(start));
    }
    return dict;
}

// Re-bases the labels so that each page shows the label it had in the
// source: the range in effect at the first page starts at 0 with its start
// number moved on, later ranges move down by the part's offset.
void Builder::labels() {
    if (!model.has_labels)
        return;
    auto nums = Handle::newArray();
    const auto& labels = model.labels;
    auto after =
        std::upper_bound(labels.begin(), labels.end(), int64_t(view.first),
                         [](int64_t page, const PageLabel& label) { return page < label.key; });
    if (after != labels.begin()) {
        const PageLabel& label = *(after - 1);
        nums.appendItem(Handle::newInteger(0));
        nums.appendItem(label_dict(label, view.first - uint64_t(label.key)));
    }
    int64_t previous = -1;
    for (auto it = after; it != labels.end() && uint64_t(it->key) <= view.last; ++it) {
        if (it->key == previous)
            continue;
        previous = it->key;
        nums.appendItem(Handle::newInteger(static_cast<long long>(it->key - view.first)));
        nums.appendItem(label_dict(*it, 0));
    }
    if (nums.getArrayNItems() == 0) {
        catalog.removeKey("/PageLabels");
        return;
    }
    auto tree = Handle::newDictionary();
    tree.replaceKey("/Nums", nums);
    place(catalog, "/PageLabels", tree);
}

// Keeps the fields with a widget on the part's pages, with their ancestors.
void Builder::fields() {
    if (!model.has_acroform)
        return;
    std::unordered_set<uint32_t> marked;
    for_each_in_range(model.widgets_by_page, [&](uint32_t field) {
        for (int32_t f = static_cast<int32_t>(field); f >= 0 && marked.insert(f).second;)
            f = model.fields[f].parent;
    });
    auto kept_fields = [&](const std::vector<uint32_t>& list) {
        auto out = Handle::newArray();
        for (uint32_t f : list)
            if (marked.count(f))
                out.appendItem(object(model.fields[f].og));
        return out;
    };
    for (uint32_t f : marked) {
        FieldNode& field = model.fields[f];
        if (!field.widget)
            override_copy(field.og).replaceKey("/Kids", kept_fields(field.kids));
    }
    auto acroform = writable(catalog, "/AcroForm");
    acroform.replaceKey("/Fields", kept_fields(model.top_fields));
    // A form description of the whole document would override the part's
    // pages in readers that honour it.
    acroform.removeKey("/XFA");
    auto order = acroform.getKey("/CO");
    if (order.isArray()) {
        std::unordered_set<uint64_t> kept_keys;
        for (uint32_t f : marked)
            kept_keys.insert(object_key(model.fields[f].og));
        auto kept = Handle::newArray();
        int count = order.getArrayNItems();
        for (int i = 0; i < count; ++i) {
            auto field = order.getArrayItem(i);
            if (field.isIndirect() && kept_keys.count(object_key(field)))
                kept.appendItem(field);
        }
        acroform.replaceKey("/CO", kept);
    }
}

void Builder::open_action() {
    auto action = catalog.getKey("/OpenAction");
    int64_t target = pageless_target;
    if (action.isArray())
        target = resolve_destination(model, action);
    else if (action.isDictionary() && action.getKey("/S").isName() &&
             action.getKey("/S").getName() == "/GoTo")
        target = resolve_destination(model, action.getKey("/D"));
    if (target >= 0 && !in_range(target))
        catalog.removeKey("/OpenAction");
}

void Builder::make_trailer() {
    static const char* const dropped[] = {"/Size",  "/Prev",   "/XRefStm",     "/Type",   "/W",
                                          "/Index", "/Filter", "/DecodeParms", "/Length", "/DL"};
    view.trailer = copy_dict(qpdf.getTrailer());
    for (const char* key : dropped)
        view.trailer.removeKey(key);
}

} // namespace

std::optional<bool> PartView::decided_by_key(uint64_t key) const {
    bool keep;
    if (overrides.count(key) || prepared.count(key)) {
        keep = true;
    } else if (model->encryption && is_object(model->encryption->dictionary) &&
               key == object_key(model->encryption->dictionary)) {
        // Whatever else a damaged file makes of it, the part needs it.
        keep = true;
    } else if (const RoleEntry* role = model->roles.find(key)) {
        uint64_t index = role->index;
        switch (role->role) {
        case Role::PageNode:
            // A node the part keeps whole has no new body but stays.
            keep = model->nodes[index].begin <= last && model->nodes[index].end > first;
            break;
        case Role::Page:
            keep = index >= first && index <= last;
            break;
        case Role::Annot:
            keep = index == shared_annot || (index >= first && index <= last);
            break;
        case Role::StructElem:
            keep = whole || (index < struct_kept.size() && struct_kept[index]);
            break;
        case Role::Never:
            keep = false;
            break;
        default:
            // Structures a cut part rebuilds; a whole part keeps them as
            // they are.
            keep = whole;
            break;
        }
    } else {
        return std::nullopt;
    }
    return keep;
}

std::optional<bool> PartView::included(uint64_t key) {
    if (auto found = decided_.find(key); found != decided_.end())
        return found->second;
    auto keep = decided_by_key(key);
    if (keep)
        decided_.emplace(key, *keep);
    return keep;
}

bool PartView::keeps(RawObject::Kind kind, std::optional<std::string_view> type,
                     bool linearized) const {
    switch (kind) {
    case RawObject::Kind::Null:
        return false;
    case RawObject::Kind::Plain:
        return true;
    case RawObject::Kind::Stream:
        return !type || (*type != "ObjStm" && *type != "XRef");
    case RawObject::Kind::Dictionary:
        if (type)
            return whole || *type != "StructElem";
        return !linearized;
    }
    return false;
}

bool PartView::included(QPDFObjectHandle& ref, uint64_t key) {
    if (auto keep = included(key))
        return *keep;
    using Kind = RawObject::Kind;
    Kind kind;
    std::optional<std::string> type;
    bool linearized = false;
    if (ref.isStream() || ref.isDictionary()) {
        kind = ref.isStream() ? Kind::Stream : Kind::Dictionary;
        auto dict = kind == Kind::Stream ? ref.getDict() : ref;
        if (auto name = dict.getKey("/Type"); name.isName())
            type = name.getName().substr(1);
        linearized = dict.hasKey("/Linearized");
    } else {
        const auto code = ref.getTypeCode();
        kind = code >= ::ot_boolean && code <= ::ot_array ? Kind::Plain : Kind::Null;
    }
    const bool keep = keeps(kind, type, linearized);
    decided_[key] = keep;
    return keep;
}

bool PartView::included(const RawObject& object, uint64_t key) {
    if (auto keep = included(key))
        return *keep;
    const bool keep = keeps(object.kind, object.type, object.linearized);
    decided_[key] = keep;
    return keep;
}

QPDFObjectHandle PartView::body(QPDFObjectHandle& ref) {
    auto found = overrides.find(object_key(ref));
    return found == overrides.end() ? ref : found->second;
}

PartView make_part_view(QPDF& qpdf, SourceModel& model, uint64_t first, uint64_t last,
                        RawObjects* raw, const std::function<bool()>& cancelled) {
    PartView view;
    view.model = &model;
    view.qpdf = &qpdf;
    view.raw = raw;
    view.first = first;
    view.last = last;
    view.whole = first == 0 && last + 1 == model.pages.size();
    auto catalog = copy_dict(qpdf.getObject(model.catalog));
    view.overrides[object_key(model.catalog)] = catalog;
    Builder builder{{view, model, qpdf, catalog}, cancelled};
    builder.page_tree();
    if (view.whole) {
        write_struct_elements(builder);
    } else {
        builder.check_cancelled();
        cut_struct_tree(builder);
        builder.check_cancelled();
        builder.links();
        builder.check_cancelled();
        builder.outline();
        builder.dests();
        builder.labels();
        builder.fields();
        builder.open_action();
    }
    builder.check_cancelled();
    builder.make_trailer();
    return view;
}

} // namespace vellix
