// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "struct-tree.hh"

#include "pdf-serializer.hh"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>

namespace vellix {

namespace {

using Handle = QPDFObjectHandle;

constexpr uint64_t no_page = UINT64_MAX;

// Whether dict has an entry key. A reference counts without being read: the
// object it names (a page, an annotation) is read by the parts' parse.
bool has_entry(Handle dict, const std::string& key) {
    auto value = dict.getKey(key);
    return value.isIndirect() || !value.isNull();
}

// A marked-content reference has /MCID, an object reference /Obj; any
// other dictionary in /K is an element.
bool is_content_reference(Handle item) {
    return item.isDictionary() && (has_entry(item, "/MCID") || has_entry(item, "/Obj"));
}

// An item of /K as PDF text. Unlike qpdf's unparse, the references in a
// direct dictionary are not read to leave out those naming null: the
// pages and annotations they name would stay in the parse.
std::string item_text(Handle item) {
    if (item.isIndirect() || !item.isDictionary())
        return item.unparse();
    std::string text = "<< ";
    for (auto& [key, value] : item.getDictAsMap()) {
        if (!value.isIndirect() && value.isNull())
            continue;
        text += Handle::newName(key).unparse();
        text += ' ';
        text += value.unparse();
        text += ' ';
    }
    text += ">>";
    return text;
}

QPDFObjGen reference_of(Handle value) {
    return value.isIndirect() ? value.getObjGen() : QPDFObjGen();
}

// The items of a /K entry: an array, or a single item.
template <typename F> void for_each_kid(Handle k, F f) {
    if (k.isArray()) {
        int count = k.getArrayNItems();
        for (int i = 0; i < count; ++i)
            f(k.getArrayItem(i));
    } else if (!k.isNull()) {
        f(k);
    }
}

bool has_entry(const RawTree& tree, const RawNode& dict, std::string_view key) {
    const RawNode* value = tree.get(dict, key);
    return value && value->type != RawNode::Type::Null;
}

bool is_content_reference(const RawTree& tree, const RawNode& item) {
    return item.type == RawNode::Type::Dictionary &&
           (has_entry(tree, item, "/MCID") || has_entry(tree, item, "/Obj"));
}

QPDFObjGen reference_of(const RawNode* value) {
    return value && value->type == RawNode::Type::Reference ? value->og : QPDFObjGen();
}

// The same as for_each_kid, for a value read from the source's bytes.
template <typename F> void for_each_kid(const RawTree& tree, const RawNode* k, F f) {
    if (!k)
        return;
    if (k->type == RawNode::Type::Array) {
        for (uint32_t i = k->first; i != 0; i = tree.nodes[i].next)
            f(tree.nodes[i]);
    } else if (k->type != RawNode::Type::Null) {
        f(*k);
    }
}

class TreeReader {
  public:
    TreeReader(SourceModel& model, StructTree& tree, QPDF& qpdf, RawObjects* raw)
        : model_(model), tree_(tree), qpdf_(qpdf), raw_(raw) {}

    Handle root() { return qpdf_.getTrailer().getKey("/Root").getKey("/StructTreeRoot"); }

    void elements() {
        auto top = root();
        for (auto& [key, value] : top.getDictAsMap())
            if (key != "/K" && key != "/ParentTree" && key != "/IDTree" && key != "/RoleMap" &&
                key != "/ClassMap" && (value.isIndirect() || !value.isNull()))
                append_prepared_entry(tree_.root_body, key, value);
        tree_.top_array = top.getKey("/K").isArray();
        const QPDFObjGen root_og = reference_of(top);
        std::vector<Pending> stack;
        tree_.top = push_items(stack, top.getKey("/K"), -1);
        while (!stack.empty()) {
            auto [og, parent, item] = stack.back();
            stack.pop_back();
            if (raw_ && !qpdf_.anyWarnings()) {
                auto tree = raw_->tree(og);
                if (tree && tree->plain() && read_copy(*tree, og, parent, item, stack))
                    continue;
            }
            // Read only now, so that the parse holds one element at a time
            // however many kids its parent lists.
            Handle kid = qpdf_.getObject(og);
            if (kid.isInteger() || is_content_reference(kid)) {
                set_content(item, kid);
                continue;
            }
            if (!kid.isDictionary())
                continue;
            auto index = static_cast<uint32_t>(tree_.elems.size());
            // An element met before (listed twice, or a cycle) stays where
            // it was first found; here it is a plain reference.
            if (!model_.roles.add(object_key(og), RoleEntry{Role::StructElem, index}))
                continue;
            tree_.elems.push_back(read_element(kid, parent, item));
            tree_.items[item].elem = static_cast<int32_t>(index);
            tree_.elems[index].items =
                push_items(stack, kid.getKey("/K"), static_cast<int32_t>(index));
            // qpdf keeps every object it has read: what is read is let go,
            // so that the parse holds no more of the tree than the
            // elements still to come (an object stream read whole).
            if (og != root_og)
                qpdf_.replaceObject(og, Handle::newNull());
        }
    }

    // Entries of /ParentTree (numbers) or /IDTree (names), with the
    // elements their values name; the tree's nodes are rebuilt by every part.
    void entries(Handle root, const char* leaf_key, std::vector<StructEntry>& entries,
                 std::vector<std::pair<uint32_t, uint32_t>>& by_elem) {
        if (!root.isDictionary())
            return;
        walk_tree(
            root, leaf_key,
            [&](Handle key, Handle value, QPDFObjGen, int) {
                auto entry = static_cast<uint32_t>(entries.size());
                StructEntry item{{}, 0, {}};
                append_prepared(item.value, value);
                if (key.isInteger())
                    item.number = key.getIntValue();
                else if (key.isString())
                    item.key = key.getStringValue();
                else
                    return;
                entries.push_back(std::move(item));
                auto name = [&](Handle elem) {
                    if (auto index = element_of(elem))
                        by_elem.emplace_back(*index, entry);
                };
                // An element is a dictionary: known as one, it is not read
                // again to learn that it is not an array.
                if (auto index = element_of(value))
                    by_elem.emplace_back(*index, entry);
                else if (value.isArray())
                    for_each_kid(value, name);
            },
            [&](Handle node) {
                model_.roles.add(object_key(node), RoleEntry{Role::NameNode, 0});
            });
        std::sort(by_elem.begin(), by_elem.end());
    }

    static void map_entries(Handle map, std::vector<std::pair<std::string, std::string>>& out) {
        if (map.isDictionary())
            for (auto& entry : map.getDictAsMap())
                out.emplace_back(entry.first, entry.second.unparse());
    }

  private:
    struct Pending {
        QPDFObjGen og;
        int32_t parent;
        uint32_t item;
    };

    TextSpan add_text(std::string_view text) {
        TextSpan span{tree_.text.size(), static_cast<uint32_t>(text.size())};
        tree_.text += text;
        return span;
    }

    uint32_t name_index(const std::string& name) {
        auto [it, added] =
            name_indexes_.try_emplace(name, static_cast<uint32_t>(tree_.names.size()));
        if (added)
            tree_.names.push_back(name);
        return it->second;
    }

    // Records the items of k after the items read so far, and queues the
    // elements among them.
    PoolRange push_items(std::vector<Pending>& stack, Handle k, int32_t parent) {
        PoolRange range{static_cast<uint32_t>(tree_.items.size()), 0};
        std::vector<Pending> found;
        for_each_kid(k, [&](Handle item) {
            auto index = static_cast<uint32_t>(tree_.items.size());
            StructItem entry;
            if (parent < 0) {
                entry.text = add_text(item_text(item));
            } else {
                const size_t at = tree_.text.size();
                append_prepared(tree_.text, item);
                entry.text = TextSpan{at, static_cast<uint32_t>(tree_.text.size() - at)};
            }
            tree_.items.push_back(entry);
            tree_.item_refs.emplace_back();
            // An object is read when it is taken from the stack: an
            // element, or content kept in an object of its own.
            if (item.isIndirect())
                found.push_back(Pending{item.getObjGen(), parent, index});
            else if (item.isInteger() || is_content_reference(item))
                set_content(index, item);
        });
        range.end = static_cast<uint32_t>(tree_.items.size());
        for (auto it = found.rbegin(); it != found.rend(); ++it)
            stack.push_back(*it);
        return range;
    }

    // What the loop in elements() does with an object, for one read from
    // the source's bytes; false, with nothing done, where only qpdf can
    // tell what the element holds (an entry it reads behind a reference).
    bool read_copy(const RawTree& tree, QPDFObjGen og, int32_t parent, uint32_t item,
                   std::vector<Pending>& stack) {
        using Type = RawNode::Type;
        const RawNode& kid = tree.nodes[0];
        if (kid.type == Type::Integer || is_content_reference(tree, kid)) {
            set_content(item, tree, kid);
            return true;
        }
        if (kid.type != Type::Dictionary)
            return true;
        const RawNode* k = tree.get(kid, "/K");
        const RawNode* role = tree.get(kid, "/S");
        const RawNode* classes = tree.get(kid, "/C");
        bool indirect =
            (k && k->type == Type::Reference) || (role && role->type == Type::Reference);
        for_each_kid(tree, classes,
                     [&](const RawNode& name) { indirect |= name.type == Type::Reference; });
        if (indirect)
            return false;
        auto index = static_cast<uint32_t>(tree_.elems.size());
        if (!model_.roles.add(object_key(og), RoleEntry{Role::StructElem, index}))
            return true;
        tree_.elems.push_back(read_element(tree, og, parent, item));
        tree_.items[item].elem = static_cast<int32_t>(index);
        tree_.elems[index].items = push_items(stack, tree, k, static_cast<int32_t>(index));
        return true;
    }

    PoolRange push_items(std::vector<Pending>& stack, const RawTree& tree, const RawNode* k,
                         int32_t parent) {
        PoolRange range{static_cast<uint32_t>(tree_.items.size()), 0};
        std::vector<Pending> found;
        for_each_kid(tree, k, [&](const RawNode& item) {
            auto index = static_cast<uint32_t>(tree_.items.size());
            StructItem entry;
            const size_t at = tree_.text.size();
            append_prepared(tree_.text, tree, item);
            entry.text = TextSpan{at, static_cast<uint32_t>(tree_.text.size() - at)};
            tree_.items.push_back(entry);
            tree_.item_refs.emplace_back();
            if (item.type == RawNode::Type::Reference)
                found.push_back(Pending{item.og, parent, index});
            else if (item.type == RawNode::Type::Integer || is_content_reference(tree, item))
                set_content(index, tree, item);
        });
        range.end = static_cast<uint32_t>(tree_.items.size());
        for (auto it = found.rbegin(); it != found.rend(); ++it)
            stack.push_back(*it);
        return range;
    }

    void set_content(uint32_t index, const RawTree& tree, const RawNode& item) {
        tree_.items[index].content = true;
        if (item.type != RawNode::Type::Integer)
            tree_.item_refs[index] = {reference_of(tree.get(item, "/Pg")),
                                      reference_of(tree.get(item, "/Obj"))};
    }

    // Writes an element's entries but /K (sorted by key, nulls left out)
    // into its body with append(key, value), and notes where /K and /Pg go.
    template <typename Entries, typename Append>
    void write_body(StructElem& out, const Entries& entries, Append append) {
        out.body.at = tree_.text.size();
        bool k_placed = false;
        for (const auto& [key, value] : entries) {
            if (key == "/K")
                continue;
            const auto offset = static_cast<uint32_t>(tree_.text.size() - out.body.at);
            if (!k_placed && key > "/K") {
                out.k_at = offset;
                k_placed = true;
            }
            append(key, value);
            if (key == "/Pg") {
                out.pg_at = offset;
                out.pg_size = static_cast<uint32_t>(tree_.text.size() - out.body.at) - offset;
            }
        }
        out.body.size = static_cast<uint32_t>(tree_.text.size() - out.body.at);
        if (!k_placed)
            out.k_at = out.body.size;
        if (out.pg_size == 0)
            out.pg_at = out.k_at;
    }

    StructElem read_element(const RawTree& tree, QPDFObjGen og, int32_t parent, uint32_t item) {
        const RawNode& elem = tree.nodes[0];
        StructElem out;
        out.og = og;
        out.parent = parent;
        out.item = item;
        write_body(out, tree.entries(elem), [&](std::string_view key, const RawNode* value) {
            append_prepared_entry(tree_.text, key, tree, *value);
        });
        const RawNode* k = tree.get(elem, "/K");
        out.k_array = k && k->type == RawNode::Type::Array;
        out.pg_og = reference_of(tree.get(elem, "/Pg"));
        if (const RawNode* role = tree.get(elem, "/S"); role && role->type == RawNode::Type::Name)
            out.role = name_index(std::string(tree.token(*role)));
        out.classes.begin = static_cast<uint32_t>(tree_.classes.size());
        for_each_kid(tree, tree.get(elem, "/C"), [&](const RawNode& name) {
            if (name.type == RawNode::Type::Name)
                tree_.classes.push_back(name_index(std::string(tree.token(name))));
        });
        out.classes.end = static_cast<uint32_t>(tree_.classes.size());
        return out;
    }

    // Marks an item as content: a marked-content id, or a reference with
    // the page and annotation it names.
    void set_content(uint32_t index, Handle item) {
        tree_.items[index].content = true;
        if (!item.isInteger())
            tree_.item_refs[index] = {reference_of(item.getKey("/Pg")),
                                      reference_of(item.getKey("/Obj"))};
    }

    std::optional<uint32_t> element_of(Handle item) const {
        if (!item.isIndirect())
            return std::nullopt;
        const RoleEntry* role = model_.roles.find(object_key(item));
        if (!role || role->role != Role::StructElem)
            return std::nullopt;
        return static_cast<uint32_t>(role->index);
    }

    StructElem read_element(Handle elem, int32_t parent, uint32_t item) {
        StructElem out;
        out.og = elem.getObjGen();
        out.parent = parent;
        out.item = item;
        std::vector<std::pair<std::string, Handle>> entries;
        for (auto& [key, value] : elem.getDictAsMap())
            if (value.isIndirect() || !value.isNull())
                entries.emplace_back(key, value);
        write_body(out, entries, [&](const std::string& key, Handle value) {
            append_prepared_entry(tree_.text, key, value);
        });
        out.k_array = elem.getKey("/K").isArray();
        out.k_indirect = elem.getKey("/K").isIndirect();
        out.pg_og = reference_of(elem.getKey("/Pg"));
        if (auto role = elem.getKey("/S"); role.isName())
            out.role = name_index(role.getName());
        out.classes.begin = static_cast<uint32_t>(tree_.classes.size());
        for_each_kid(elem.getKey("/C"), [&](Handle name) {
            if (name.isName())
                tree_.classes.push_back(name_index(name.getName()));
        });
        out.classes.end = static_cast<uint32_t>(tree_.classes.size());
        return out;
    }

    SourceModel& model_;
    StructTree& tree_;
    QPDF& qpdf_;
    RawObjects* raw_;
    std::unordered_map<std::string, uint32_t> name_indexes_;
};

uint64_t page_of(const SourceModel& model, QPDFObjGen page) {
    return page_index_of(model, page).value_or(no_page);
}

uint64_t annotation_page(const SourceModel& model, QPDFObjGen annot) {
    if (!is_object(annot))
        return no_page;
    const RoleEntry* role = model.roles.find(object_key(annot));
    return role && role->role == Role::Annot && role->index != shared_annot ? role->index : no_page;
}

} // namespace

void read_struct_tree(SourceModel& model, QPDF& qpdf, RawObjects* raw) {
    StructTree tree;
    TreeReader reader(model, tree, qpdf, raw);
    auto root = reader.root();
    if (!root.isDictionary())
        return;
    tree.root = root.isIndirect() ? root.getObjGen() : QPDFObjGen();
    reader.elements();
    auto at = [&](const char* key, StructRootEntry& entry) {
        auto value = root.getKey(key);
        entry.present = value.isDictionary();
        entry.og = reference_of(value);
        return value;
    };
    reader.entries(at("/ParentTree", tree.parent_tree_at), "/Nums", tree.parent_tree,
                   tree.parent_tree_by_elem);
    reader.entries(at("/IDTree", tree.id_tree_at), "/Names", tree.id_tree, tree.id_tree_by_elem);
    TreeReader::map_entries(at("/RoleMap", tree.role_map_at), tree.role_map);
    TreeReader::map_entries(at("/ClassMap", tree.class_map_at), tree.class_map);
    model.structure = std::move(tree);
}

void settle_struct_tree(SourceModel& model) {
    if (!model.structure)
        return;
    auto& tree = *model.structure;
    for (auto& elem : tree.elems) {
        elem.pg = page_of(model, elem.pg_og);
        elem.content.begin = static_cast<uint32_t>(tree.content.size());
        elem.loose.begin = static_cast<uint32_t>(tree.loose.size());
        for (uint32_t i = elem.items.begin; i < elem.items.end; ++i) {
            const auto& item = tree.items[i];
            if (item.elem >= 0)
                continue;
            // Content lies on its own /Pg, on the page of the annotation it
            // names, or on its element's /Pg.
            auto [page_og, annot] = tree.item_refs[i];
            uint64_t page = page_of(model, page_og);
            if (page == no_page)
                page = annotation_page(model, annot);
            if (page == no_page && item.content)
                page = elem.pg;
            if (page == no_page)
                tree.loose.push_back(i);
            else
                tree.content.emplace_back(page, i);
        }
        elem.content.end = static_cast<uint32_t>(tree.content.size());
        elem.loose.end = static_cast<uint32_t>(tree.loose.size());
        std::sort(tree.content.begin() + elem.content.begin, tree.content.end());
    }
    tree.item_refs.clear();
    tree.item_refs.shrink_to_fit();
    // Children come after their parents in preorder, so one backward pass
    // gives every subtree's span.
    for (size_t i = tree.elems.size(); i-- > 0;) {
        auto& elem = tree.elems[i];
        if (elem.content.begin < elem.content.end) {
            elem.first = std::min(elem.first, tree.content[elem.content.begin].first);
            elem.last = std::max(elem.last, tree.content[elem.content.end - 1].first);
        }
        if (elem.parent >= 0 && elem.first <= elem.last) {
            auto& parent = tree.elems[elem.parent];
            parent.first = std::min(parent.first, elem.first);
            parent.last = std::max(parent.last, elem.last);
        }
    }
    // The elements without content below, grouped by parent (-1: the root).
    std::vector<std::pair<int32_t, uint32_t>> pageless;
    for (uint32_t i = 0; i < tree.elems.size(); ++i) {
        const auto& elem = tree.elems[i];
        uint64_t previous = no_page;
        for (uint32_t c = elem.content.begin; c < elem.content.end; ++c)
            if (tree.content[c].first != previous)
                tree.by_page.emplace_back(previous = tree.content[c].first, i);
        if (elem.first > elem.last)
            pageless.emplace_back(elem.parent, i);
    }
    std::sort(tree.by_page.begin(), tree.by_page.end());
    std::sort(pageless.begin(), pageless.end());
    tree.pageless.reserve(pageless.size());
    for (size_t i = 0; i < pageless.size();) {
        const int32_t parent = pageless[i].first;
        PoolRange range{static_cast<uint32_t>(tree.pageless.size()), 0};
        for (; i < pageless.size() && pageless[i].first == parent; ++i)
            tree.pageless.push_back(pageless[i].second);
        range.end = static_cast<uint32_t>(tree.pageless.size());
        (parent < 0 ? tree.pageless_top : tree.elems[parent].pageless_kids) = range;
    }
    tree.text.shrink_to_fit();
    tree.items.shrink_to_fit();
    tree.elems.shrink_to_fit();
    tree.content.shrink_to_fit();
    tree.by_page.shrink_to_fit();
}

namespace {

class TreeCutter {
  public:
    explicit TreeCutter(PartEditor& editor)
        : e_(editor), tree_(*editor.model.structure), kept_(editor.view.struct_kept) {}

    void run() {
        kept_.assign(tree_.elems.size(), false);
        e_.for_each_in_range(tree_.by_page, [&](uint32_t elem) {
            for (int32_t i = static_cast<int32_t>(elem); i >= 0 && !kept_[i];
                 i = tree_.elems[i].parent) {
                kept_[i] = true;
                kept_list_.push_back(static_cast<uint32_t>(i));
            }
        });
        // Elements without content anywhere below follow their parent.
        keep_pageless(tree_.pageless_top);
        for (size_t i = 0; i < kept_list_.size(); ++i)
            keep_pageless(tree_.elems[kept_list_[i]].pageless_kids);
        // The items listing the kept elements, for the /K of each parent.
        for (uint32_t elem : kept_list_)
            kept_items_.push_back(tree_.elems[elem].item);
        std::sort(kept_items_.begin(), kept_items_.end());
        for (uint32_t elem : kept_list_)
            write_element(elem);
        write_root();
    }

    // Every element as it is, from the model, but one whose /K lies in an
    // object of its own, which the part writes from the source.
    void run_whole() {
        kept_.assign(tree_.elems.size(), true);
        for (uint32_t i = 0; i < tree_.elems.size(); ++i)
            if (!tree_.elems[i].k_indirect)
                write_element(i);
    }

  private:
    bool inside(const StructElem& elem) const {
        return elem.first > elem.last || (elem.first >= e_.view.first && elem.last <= e_.view.last);
    }

    bool shown(uint64_t page) const {
        return page == no_page || e_.in_range(static_cast<int64_t>(page));
    }

    void keep_pageless(PoolRange kids) {
        for (uint32_t i = kids.begin; i < kids.end; ++i)
            keep_subtree(tree_.pageless[i]);
    }

    void keep_subtree(uint32_t elem) {
        std::vector<uint32_t> stack{elem};
        while (!stack.empty()) {
            uint32_t i = stack.back();
            stack.pop_back();
            if (kept_[i])
                continue;
            kept_[i] = true;
            kept_list_.push_back(i);
            const PoolRange items = tree_.elems[i].items;
            for (uint32_t item = items.begin; item < items.end; ++item)
                if (tree_.items[item].elem >= 0)
                    stack.push_back(static_cast<uint32_t>(tree_.items[item].elem));
        }
    }

    // The /K of an element (its items, content and loose) as the part
    // keeps it, as prepared text: every item where nothing is cut, else the kept
    // kid elements, the content on the part's pages and the content on no
    // known page. A single item stays a single item where /K was one.
    std::string kept_items(PoolRange items, bool whole_items, PoolRange content, PoolRange loose,
                           bool array) {
        positions_.clear();
        if (whole_items) {
            for (uint32_t i = items.begin; i < items.end; ++i)
                positions_.push_back(i);
        } else {
            auto kid = std::lower_bound(kept_items_.begin(), kept_items_.end(), items.begin);
            for (; kid != kept_items_.end() && *kid < items.end; ++kid)
                positions_.push_back(*kid);
            auto first = tree_.content.begin() + content.begin;
            auto last = tree_.content.begin() + content.end;
            for (auto it = std::lower_bound(first, last, std::make_pair(e_.view.first, 0u));
                 it != last && it->first <= e_.view.last; ++it)
                positions_.push_back(it->second);
            positions_.insert(positions_.end(), tree_.loose.begin() + loose.begin,
                              tree_.loose.begin() + loose.end);
            std::sort(positions_.begin(), positions_.end());
        }
        std::string text;
        size_t count = 0;
        for (uint32_t position : positions_) {
            const StructItem& item = tree_.items[position];
            if (item.elem >= 0 && !kept_[item.elem])
                continue;
            if (count > 0)
                text += ' ';
            if (item.elem < 0)
                text += tree_.text_of(item.text);
            else
                append_prepared_reference(text, tree_.elems[item.elem].og);
            ++count;
        }
        if (!array && count == 1)
            return text;
        return "[" + text + "]";
    }

    // The element as the part writes it, from the model alone: its
    // entries in key order with the kept /K, without /Pg when the part
    // leaves that page out.
    void write_element(uint32_t index) {
        const StructElem& elem = tree_.elems[index];
        const std::string_view body = tree_.text_of(elem.body);
        std::string& text = e_.view.prepared[object_key(elem.og)];
        text = "<<";
        text += body.substr(0, elem.k_at);
        text += "/K ";
        text += kept_items(elem.items, inside(elem), elem.content, elem.loose, elem.k_array);
        text += ' ';
        text += body.substr(elem.k_at, elem.pg_at - elem.k_at);
        if (shown(elem.pg))
            text += body.substr(elem.pg_at, elem.pg_size);
        text += body.substr(elem.pg_at + elem.pg_size);
        text += ">>";
    }

    // The kept entries of a tree as one flat node with its /Names or /Nums,
    // in prepared text.
    std::string flat_entries(const char* leaf_key, bool numbers,
                             const std::vector<StructEntry>& entries,
                             const std::vector<std::pair<uint32_t, uint32_t>>& by_elem) {
        std::set<uint32_t> chosen;
        for (uint32_t elem : kept_list_) {
            auto it = std::lower_bound(by_elem.begin(), by_elem.end(), std::make_pair(elem, 0u));
            for (; it != by_elem.end() && it->first == elem; ++it)
                chosen.insert(it->second);
        }
        std::string text = "<<";
        text += leaf_key;
        text += " [";
        for (uint32_t i : chosen) {
            const StructEntry& entry = entries[i];
            if (numbers)
                text += std::to_string(entry.number);
            else
                append_prepared_string(text, entry.key);
            text += ' ';
            text += entry.value;
            text += ' ';
        }
        text += "]>>";
        return text;
    }

    // Keeps the entries of a role or class map that the kept elements use;
    // a role may map to another mapped role.
    Handle used_entries(const std::vector<std::pair<std::string, std::string>>& map,
                        std::set<std::string> names, bool follow) {
        auto out = Handle::newDictionary();
        std::vector<std::string> pending(names.begin(), names.end());
        while (!pending.empty()) {
            std::string name = pending.back();
            pending.pop_back();
            auto found = std::find_if(map.begin(), map.end(),
                                      [&](const auto& entry) { return entry.first == name; });
            if (found == map.end() || out.hasKey(name))
                continue;
            auto value = e_.parsed(found->second);
            out.replaceKey(name, value);
            if (follow && value.isName())
                pending.push_back(value.getName());
        }
        return out;
    }

    // The root as prepared text, with its maps rebuilt where they were:
    // in the objects they were kept in, or directly in the root.
    void write_root() {
        std::string text = "<<" + tree_.root_body + "/K " +
                           kept_items(tree_.top, false, {}, {}, tree_.top_array) + " ";
        auto put = [&](const char* key, const StructRootEntry& at, std::string value) {
            if (!at.present)
                return;
            text += key;
            text += ' ';
            if (is_object(at.og)) {
                e_.view.prepared[object_key(at.og)] = std::move(value);
                append_prepared_reference(text, at.og);
            } else {
                text += value;
            }
            text += ' ';
        };
        put("/ParentTree", tree_.parent_tree_at,
            flat_entries("/Nums", true, tree_.parent_tree, tree_.parent_tree_by_elem));
        put("/IDTree", tree_.id_tree_at,
            flat_entries("/Names", false, tree_.id_tree, tree_.id_tree_by_elem));
        std::set<std::string> roles;
        std::set<std::string> classes;
        for (uint32_t elem : kept_list_) {
            const StructElem& kept = tree_.elems[elem];
            roles.insert(kept.role == no_name ? std::string() : tree_.names[kept.role]);
            for (uint32_t i = kept.classes.begin; i < kept.classes.end; ++i)
                classes.insert(tree_.names[tree_.classes[i]]);
        }
        auto put_map = [&](const char* key, const StructRootEntry& at, Handle map) {
            std::string value;
            append_prepared(value, map);
            put(key, at, std::move(value));
        };
        put_map("/RoleMap", tree_.role_map_at, used_entries(tree_.role_map, roles, true));
        put_map("/ClassMap", tree_.class_map_at, used_entries(tree_.class_map, classes, false));
        text += ">>";
        if (is_object(tree_.root))
            e_.view.prepared[object_key(tree_.root)] = std::move(text);
        else
            e_.catalog.replaceKey("/StructTreeRoot", e_.parsed(prepared_as_text(text)));
    }

    PartEditor& e_;
    const StructTree& tree_;
    std::vector<bool>& kept_;
    std::vector<uint32_t> kept_list_;
    std::vector<uint32_t> kept_items_; // sorted
    std::vector<uint32_t> positions_;
};

} // namespace

void cut_struct_tree(PartEditor& editor) {
    if (editor.model.structure)
        TreeCutter(editor).run();
}

void write_struct_elements(PartEditor& editor) {
    if (editor.model.structure)
        TreeCutter(editor).run_whole();
}

} // namespace vellix
