// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "struct-tree.hh"

#include <set>

namespace vellix {

namespace {

using Handle = QPDFObjectHandle;

// Page index meaning "on no page the model knows". A reference or element on it counts as shown in
// every part.
constexpr uint64_t no_page = UINT64_MAX;

// A marked-content reference has /MCID, an object reference /Obj; any
// other dictionary in /K is an element.
bool is_content_reference(Handle item) {
    // A dictionary with either key counts as a reference even if it also carries element keys, so
    // it is never read as an element.
    return item.isDictionary() && (item.hasKey("/MCID") || item.hasKey("/Obj"));
}

uint64_t page_of(const SourceModel& model, Handle page) {
    // Direct objects, a missing /Pg and indirect objects that are not pages all give no_page.
    if (!page.isIndirect())
        return no_page;
    auto found = model.page_index.find(object_key(page));
    return found == model.page_index.end() ? no_page : found->second;
}

// The page of a marked-content or object reference: its own /Pg, the page
// of the annotation it names, or its element's page.
uint64_t reference_page(const SourceModel& model, Handle reference, uint64_t element_page) {
    // Lookup order: the reference's own /Pg, then the page whose /Annots lists the object it
    // names, then the element's page. An annotation role holding UINT64_MAX gives no page and
    // falls through to the element's page.
    uint64_t own = page_of(model, reference.getKey("/Pg"));
    if (own != no_page)
        return own;
    auto object = reference.getKey("/Obj");
    if (object.isIndirect()) {
        auto role = model.roles.find(object_key(object));
        if (role != model.roles.end() && role->second.role == Role::Annot &&
            role->second.index != UINT64_MAX)
            return role->second.index;
    }
    return element_page;
}

// The items of a /K entry: an array, or a single item.
template <typename F> void for_each_kid(Handle k, F f) {
    // A null /K yields nothing. Any other non-array value, of whatever type, is passed on as the
    // single item.
    if (k.isArray()) {
        int count = k.getArrayNItems();
        for (int i = 0; i < count; ++i)
            f(k.getArrayItem(i));
    } else if (!k.isNull()) {
        f(k);
    }
}

class TreeReader {
  public:
    TreeReader(SourceModel& model, StructTree& tree) : model_(model), tree_(tree) {}

    // Depth-first walk from the root's /K. Kids are pushed in reverse, so they come off the stack
    // in /K order and elems ends up in preorder with every parent's index below its children's.
    // Only indirect, non-reference dictionaries become elements.
    void elements(Handle root) {
        std::vector<std::pair<Handle, int32_t>> stack;
        push_kids(stack, root.getKey("/K"), -1);
        while (!stack.empty()) {
            auto [kid, parent] = stack.back();
            stack.pop_back();
            if (!kid.isIndirect() || !kid.isDictionary() || is_content_reference(kid))
                continue;
            // Taken before the push, so it equals the element's position in elems and the index
            // stored in its role.
            auto index = static_cast<uint32_t>(tree_.elems.size());
            // An element met before (listed twice, or a cycle) stays where
            // it was first found.
            if (!model_.roles.try_emplace(object_key(kid), RoleEntry{Role::StructElem, index})
                     .second)
                continue;
            tree_.elems.push_back(read_element(kid, parent));
            (parent < 0 ? tree_.top : tree_.elems[parent].kids).push_back(index);
            push_kids(stack, kid.getKey("/K"), static_cast<int32_t>(index));
        }
        // Runs only after every element is read, because spans fold children into parents.
        spans();
    }

    // Entries of /ParentTree (numbers) or /IDTree (names) and the elements
    // their values name; the tree's nodes are rebuilt by every part.
    void entries(Handle root, const char* leaf_key, std::vector<StructEntry>& entries,
                 std::vector<std::pair<uint32_t, uint32_t>>& by_elem) {
        if (!root.isDictionary())
            return;
        walk_tree(
            root, leaf_key,
            [&](Handle key, Handle value, QPDFObjGen holder, int index) {
                // The entry's position in entries, recorded in by_elem against each element its
                // value names.
                auto entry = static_cast<uint32_t>(entries.size());
                StructEntry item{{}, 0, holder, index};
                // An entry whose key is neither an integer nor a string is dropped before anything
                // is recorded.
                if (key.isInteger())
                    item.number = key.getIntValue();
                else if (key.isString())
                    item.key = key.getStringValue();
                else
                    return;
                entries.push_back(std::move(item));
                auto name = [&](Handle elem) {
                    // element_of finds only elements already registered, so entries must be read
                    // after elements().
                    if (auto role = element_of(elem))
                        by_elem.emplace_back(*role, entry);
                };
                // An array value, such as a /ParentTree list per marked-content id, names each
                // item that is an element.
                if (value.isArray())
                    for_each_kid(value, name);
                else
                    name(value);
            },
            [&](Handle node) {
                // Tree nodes get a node role unless the object already has one.
                model_.roles.try_emplace(object_key(node), RoleEntry{Role::NameNode, 0});
            });
        // Sorted by element, then entry, so flat_entries can find an element's entries with
        // lower_bound.
        std::sort(by_elem.begin(), by_elem.end());
    }

  private:
    void push_kids(std::vector<std::pair<Handle, int32_t>>& stack, Handle k, int32_t parent) {
        std::vector<Handle> items;
        for_each_kid(k, [&](Handle item) { items.push_back(item); });
        for (auto it = items.rbegin(); it != items.rend(); ++it)
            stack.emplace_back(*it, parent);
    }

    std::optional<uint32_t> element_of(Handle item) const {
        if (!item.isIndirect())
            return std::nullopt;
        auto role = model_.roles.find(object_key(item));
        if (role == model_.roles.end() || role->second.role != Role::StructElem)
            return std::nullopt;
        return static_cast<uint32_t>(role->second.index);
    }

    // Records the /S name and the /C names, skipping non-name items. A page is recorded for each
    // integer kid (a marked-content id on the element's /Pg) and each content reference. Child
    // elements add nothing here; their pages reach the parent in spans(). For example, /Pg on page
    // 3 with /K [0 1 <</MCID 2 /Pg page 5>>] gives pages {3, 5}.
    StructElem read_element(Handle elem, int32_t parent) {
        StructElem out;
        out.og = elem.getObjGen();
        out.parent = parent;
        if (auto role = elem.getKey("/S"); role.isName())
            out.role = role.getName();
        for_each_kid(elem.getKey("/C"), [&](Handle name) {
            if (name.isName())
                out.classes.push_back(name.getName());
        });
        uint64_t page = page_of(model_, elem.getKey("/Pg"));
        for_each_kid(elem.getKey("/K"), [&](Handle item) {
            uint64_t on = no_page;
            if (item.isInteger())
                on = page;
            else if (is_content_reference(item))
                on = reference_page(model_, item, page);
            if (on != no_page)
                out.pages.push_back(on);
        });
        std::sort(out.pages.begin(), out.pages.end());
        out.pages.erase(std::unique(out.pages.begin(), out.pages.end()), out.pages.end());
        return out;
    }

    // Children come after their parents in preorder, so one backward pass
    // gives every subtree's span.
    void spans() {
        // Walks from the last element to the first. Each child's span is therefore complete before
        // it is merged into its parent. Example: own pages {2} and one child spanning 4..6 gives
        // the parent 2..6.
        for (size_t i = tree_.elems.size(); i-- > 0;) {
            auto& elem = tree_.elems[i];
            if (!elem.pages.empty()) {
                elem.first = std::min(elem.first, elem.pages.front());
                elem.last = std::max(elem.last, elem.pages.back());
            }
            // first > last marks an empty span (no content in the subtree), which is not merged.
            if (elem.parent >= 0 && elem.first <= elem.last) {
                auto& parent = tree_.elems[elem.parent];
                parent.first = std::min(parent.first, elem.first);
                parent.last = std::max(parent.last, elem.last);
            }
        }
        // by_page lists each element only under its own pages, not its subtree's. Sorted, it is
        // ordered by page, then element.
        for (uint32_t i = 0; i < tree_.elems.size(); ++i) {
            const auto& elem = tree_.elems[i];
            for (uint64_t page : elem.pages)
                tree_.by_page.emplace_back(page, i);
            // Subtrees with no content at all are listed under their parent, or the top, so the
            // cutter can keep them with it.
            if (elem.first > elem.last)
                (elem.parent < 0 ? tree_.pageless_top : tree_.elems[elem.parent].pageless_kids)
                    .push_back(i);
        }
        std::sort(tree_.by_page.begin(), tree_.by_page.end());
    }

    SourceModel& model_;
    StructTree& tree_;
};

} // namespace

// Builds nothing unless /StructTreeRoot is a dictionary. A direct root is recorded as a null
// object, and the cutter then reads it through the catalog.
void build_struct_tree(QPDF&, SourceModel& model, QPDFObjectHandle catalog) {
    auto root = catalog.getKey("/StructTreeRoot");
    if (!root.isDictionary())
        return;
    StructTree tree;
    tree.root = root.isIndirect() ? root.getObjGen() : QPDFObjGen();
    TreeReader reader(model, tree);
    reader.elements(root);
    reader.entries(root.getKey("/ParentTree"), "/Nums", tree.parent_tree, tree.parent_tree_by_elem);
    reader.entries(root.getKey("/IDTree"), "/Names", tree.id_tree, tree.id_tree_by_elem);
    model.structure = std::move(tree);
}

namespace {

class TreeCutter {
  public:
    explicit TreeCutter(PartEditor& editor)
        : e_(editor), tree_(*editor.model.structure), kept_(editor.view.struct_kept) {}

    // Leaves view.struct_kept marking each kept element, kept_list_ listing them, and overrides
    // for the elements and root it rewrites.
    void run() {
        kept_.assign(tree_.elems.size(), false);
        // Marks each element with content in the part's range, and its ancestors, stopping at the
        // first one already kept. Every kept element already has kept ancestors, so stopping there
        // misses none.
        e_.for_each_in_range(tree_.by_page, [&](uint32_t elem) {
            for (int32_t i = static_cast<int32_t>(elem); i >= 0 && !kept_[i];
                 i = tree_.elems[i].parent) {
                kept_[i] = true;
                kept_list_.push_back(static_cast<uint32_t>(i));
            }
        });
        // Elements without content anywhere below follow their parent.
        for (uint32_t elem : tree_.pageless_top)
            keep_subtree(elem);
        // Indexed, not range-based, because keep_subtree appends while the loop runs. Newly kept
        // elements get their own content-less kids kept too.
        for (size_t i = 0; i < kept_list_.size(); ++i)
            for (uint32_t kid : tree_.elems[kept_list_[i]].pageless_kids)
                keep_subtree(kid);
        // Elements whose span lies wholly in the part, or that have no span, are written as they
        // are. Only those reaching outside it get a rewritten copy.
        for (uint32_t elem : kept_list_)
            if (!inside(tree_.elems[elem]))
                cut_element(elem);
        cut_root();
    }

  private:
    bool inside(const StructElem& elem) const {
        // Example: with part pages 3..5, a span of 4..5 is inside and a span of 2..4 is cut.
        return elem.first > elem.last || (elem.first >= e_.view.first && elem.last <= e_.view.last);
    }

    void keep_subtree(uint32_t elem) {
        std::vector<uint32_t> stack{elem};
        while (!stack.empty()) {
            uint32_t i = stack.back();
            stack.pop_back();
            // Guards against elements already kept through the page pass or an earlier subtree.
            if (kept_[i])
                continue;
            kept_[i] = true;
            kept_list_.push_back(i);
            for (uint32_t kid : tree_.elems[i].kids)
                stack.push_back(kid);
        }
    }

    bool shown(uint64_t page) const {
        return page == no_page || e_.in_range(static_cast<int64_t>(page));
    }

    // The /K items a kept element keeps: content on the part's pages (or on
    // no known page), and kept elements.
    Handle kept_kids(Handle k, uint64_t element_page) {
        // Integer kids follow the element's page and content references follow their own page.
        // Indirect elements follow kept_, and other indirect or direct items stay.
        auto out = Handle::newArray();
        for_each_kid(k, [&](Handle item) {
            bool keep;
            if (item.isInteger()) {
                keep = shown(element_page);
            } else if (is_content_reference(item)) {
                keep = shown(reference_page(e_.model, item, element_page));
            } else if (item.isIndirect()) {
                auto role = e_.model.roles.find(object_key(item));
                keep = role == e_.model.roles.end() || role->second.role != Role::StructElem ||
                       kept_[role->second.index];
            } else {
                keep = true;
            }
            if (keep)
                out.appendItem(item);
        });
        // A single-item /K stays single when kept. When that item goes, an empty array is
        // returned.
        if (!k.isArray() && out.getArrayNItems() == 1)
            return out.getArrayItem(0);
        return out;
    }

    void cut_element(uint32_t index) {
        auto source = e_.object(tree_.elems[index].og);
        uint64_t page = page_of(e_.model, source.getKey("/Pg"));
        auto copy = copy_dict(source);
        copy.replaceKey("/K", kept_kids(source.getKey("/K"), page));
        // A /Pg outside the part is removed. An unknown page (no_page) counts as shown, so such a
        // /Pg stays.
        if (!shown(page))
            copy.removeKey("/Pg");
        e_.view.overrides[object_key(tree_.elems[index].og)] = copy;
    }

    // The kept entries of a tree, as the /Names or /Nums of one flat node.
    Handle flat_entries(Handle root, const char* leaf_key, bool numbers,
                        const std::vector<StructEntry>& entries,
                        const std::vector<std::pair<uint32_t, uint32_t>>& by_elem) {
        // The std::set drops entries named by several kept elements and orders the rest by entry
        // index, which is tree order. An entry is kept whole if any element it names is kept.
        std::set<uint32_t> chosen;
        for (uint32_t elem : kept_list_) {
            auto it = std::lower_bound(by_elem.begin(), by_elem.end(), std::make_pair(elem, 0u));
            for (; it != by_elem.end() && it->first == elem; ++it)
                chosen.insert(it->second);
        }
        auto pairs = Handle::newArray();
        for (uint32_t i : chosen) {
            const StructEntry& entry = entries[i];
            auto holder = is_object(entry.holder) ? e_.object(entry.holder) : root;
            if (numbers)
                pairs.appendItem(Handle::newInteger(entry.number));
            else
                pairs.appendItem(Handle::newString(entry.key));
            // Each leaf array holds key, value pairs, so entry index i's value sits at 2*i+1. A
            // null holder means the entry was in the root node itself.
            pairs.appendItem(holder.getKey(leaf_key).getArrayItem(2 * entry.index + 1));
        }
        auto flat = Handle::newDictionary();
        flat.replaceKey(leaf_key, pairs);
        return flat;
    }

    // Keeps the entries of a role or class map that the kept elements use;
    // a role may map to another mapped role.
    Handle used_entries(Handle map, std::set<std::string> names, bool follow) {
        auto out = Handle::newDictionary();
        std::vector<std::string> pending(names.begin(), names.end());
        while (!pending.empty()) {
            std::string name = pending.back();
            pending.pop_back();
            // The out.hasKey check also ends role chains that loop, such as A to B and back to A.
            if (!map.hasKey(name) || out.hasKey(name))
                continue;
            auto value = map.getKey(name);
            out.replaceKey(name, value);
            // Only the role map is followed, so a mapped-to role that is itself mapped is kept as
            // well.
            if (follow && value.isName())
                pending.push_back(value.getName());
        }
        return out;
    }

    void cut_root() {
        auto source =
            is_object(tree_.root) ? e_.object(tree_.root) : e_.catalog.getKey("/StructTreeRoot");
        Handle root = is_object(tree_.root) ? e_.override_copy(tree_.root)
                                            : e_.writable(e_.catalog, "/StructTreeRoot");
        // Top-level /K is judged with no_page, so any top-level marked-content id is kept.
        root.replaceKey("/K", kept_kids(source.getKey("/K"), no_page));
        if (auto parents = source.getKey("/ParentTree"); parents.isDictionary())
            e_.place(
                root, "/ParentTree",
                flat_entries(parents, "/Nums", true, tree_.parent_tree, tree_.parent_tree_by_elem));
        if (auto ids = source.getKey("/IDTree"); ids.isDictionary())
            e_.place(root, "/IDTree",
                     flat_entries(ids, "/Names", false, tree_.id_tree, tree_.id_tree_by_elem));
        std::set<std::string> roles;
        std::set<std::string> classes;
        // Only names the kept elements use are collected, so the maps' other entries are left out
        // of the part.
        for (uint32_t elem : kept_list_) {
            roles.insert(tree_.elems[elem].role);
            classes.insert(tree_.elems[elem].classes.begin(), tree_.elems[elem].classes.end());
        }
        if (auto map = source.getKey("/RoleMap"); map.isDictionary())
            e_.place(root, "/RoleMap", used_entries(map, roles, true));
        if (auto map = source.getKey("/ClassMap"); map.isDictionary())
            e_.place(root, "/ClassMap", used_entries(map, classes, false));
    }

    PartEditor& e_;
    const StructTree& tree_;
    std::vector<bool>& kept_;
    std::vector<uint32_t> kept_list_;
};

} // namespace

void cut_struct_tree(PartEditor& editor) {
    // Does nothing for a document whose model holds no structure.
    if (editor.model.structure)
        TreeCutter(editor).run();
}

} // namespace vellix
