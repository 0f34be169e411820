// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// What the part writer needs to know about a parsed source document, worked
// out once per parse: the page tree, the navigation structures and which
// objects belong to which of them. Building it reads the document through
// qpdf but never changes it.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <unordered_set>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vellix {

inline uint64_t object_key(QPDFObjGen og) {
    return (uint64_t(uint32_t(og.getObj())) << 32) | uint32_t(og.getGen());
}
inline uint64_t object_key(const QPDFObjectHandle& handle) {
    return object_key(handle.getObjGen());
}
inline bool is_object(QPDFObjGen og) {
    return og.getObj() != 0;
}

// Where a destination or action leads, besides a 0-based page index.
inline constexpr int64_t pageless_target = -1; // URI, script, named action, nothing
inline constexpr int64_t broken_target = -2;   // a local go-to that leads nowhere

enum class XrefKind { Table, Stream };

// The structure an indirect object was found in. Objects with a role are
// written into a part only when the part keeps them (see PartView).
enum class Role : uint8_t {
    PageNode,   // index: node
    Page,       // index: the page written under this object's own number
    Annot,      // index: page whose /Annots lists it
    Outline,    // the outline root or an item
    NameNode,   // a node of a name or number tree the part rebuilds
    LabelNode,  // a node of the page-label number tree
    Field,      // a form field that is not itself a widget annotation
    StructElem, // index: element
    Never,      // the catalog, which every part rewrites
};

struct RoleEntry {
    Role role;
    uint64_t index;
};

// The roles of objects by object_key. While the model is built it takes
// roles (the first role an object gets stays); sealed, it is a sorted table
// a quarter of the size.
class RoleTable {
  public:
    // Gives key its role; false when it had one.
    bool add(uint64_t key, RoleEntry entry);
    // The role of key, null for none. While building, the role may change.
    RoleEntry* find(uint64_t key);
    const RoleEntry* find(uint64_t key) const;
    bool count(uint64_t key) const { return find(key) != nullptr; }
    void seal();

  private:
    std::unordered_map<uint64_t, RoleEntry> building_;
    std::vector<std::pair<uint64_t, RoleEntry>> sealed_;
};

inline constexpr uint32_t no_index = UINT32_MAX;

// Where a page-tree entry is: an indirect object (og), or a direct
// dictionary at position kid of its parent node's /Kids. written is the
// object number the part gives it: og for the first time the tree lists an
// object, a number of its own above the source's for a direct entry and
// for every later listing of the same object.
struct TreeEntry {
    QPDFObjGen og;
    QPDFObjGen written;
    uint32_t parent = no_index; // node index; no_index for the root
    uint32_t kid = 0;
};

struct PageKid {
    uint32_t index; // node or page index
    bool node;
    uint64_t begin; // first page index under it
    uint64_t end;   // one past the last page index under it
};

struct PageNode : TreeEntry {
    uint64_t begin = 0;
    uint64_t end = 0;
    std::vector<PageKid> kids; // only kids holding pages, in page order
};

struct Page : TreeEntry {
    // Its /Parent names the node that lists it, and it has no /Kids: the
    // body can be written as it is.
    bool parent_ok = true;
};

// The entries of an outline item or of the outline's root as a part
// rewrites them, in prepared text (see append_prepared): the links between
// items and /Count are the part's own.
struct OutlineBody {
    // The other entries, but /Dest, /A and a /SE kept in an object of its
    // own; a title kept in an object of its own is written out, so that
    // writing the item never needs that object.
    std::string entries;
    std::string dest;   // its /Dest and /A entries
    QPDFObjGen element; // its /SE when that is an object of its own, else 0
};

struct OutlineItem {
    QPDFObjGen og;
    int32_t parent; // item index, -1 for the root
    int64_t target;
    bool open;
    OutlineBody body;
};

// A named destination of the name tree or the /Dests dictionary.
struct NamedDest {
    std::string key;   // string bytes (tree) or canonical name (dictionary)
    std::string value; // the destination in prepared text; a reference where it is an object
    int64_t target;
};

struct PageLabel {
    int64_t key;
    std::string style; // a name such as "/r", or empty
    std::optional<std::string> prefix;
    std::optional<long long> start;
};

struct FieldNode {
    QPDFObjGen og;
    int32_t parent; // -1 for a top-level field
    bool widget;
    std::vector<uint32_t> kids;
};

// A piece of StructTree::text.
struct TextSpan {
    uint64_t at = 0;
    uint32_t size = 0;
};

// One item of a structure element's /K, in order: a kid element, or
// content (a marked-content id on the element's page, a marked-content or
// object reference) kept as PDF text.
struct StructItem {
    int32_t elem = -1;    // the kid element, or -1
    bool content = false; // a marked-content id or reference
    TextSpan text;        // the item as prepared text; as PDF text in the root's /K
};

// A range of one of StructTree's pools.
struct PoolRange {
    uint32_t begin = 0;
    uint32_t end = 0;
};

inline constexpr uint32_t no_name = UINT32_MAX;

// A structure element of the logical structure tree (tagged PDF), read
// once and written from this record: the parts never read it again. Its
// variable-length data lies in the pools of its StructTree, so that a tree
// of a few hundred thousand elements costs a few allocations.
struct StructElem {
    QPDFObjGen og;
    int32_t parent;  // element index, -1 for the tree's root
    uint32_t item;   // its listing in the parent's /K (StructTree::items)
    PoolRange items; // its /K
    // Its entries but /K in key order, as prepared text (see
    // append_prepared): /K goes at k_at, and /Pg (when it has one) is the
    // pg_size bytes at pg_at.
    TextSpan body;
    uint32_t k_at = 0;
    uint32_t pg_at = 0;
    uint32_t pg_size = 0;
    bool k_array = false;     // /K was an array
    bool k_indirect = false;  // /K was a reference
    uint32_t role = no_name;  // /S, in StructTree::names
    PoolRange classes;        // /C, in StructTree::classes
    QPDFObjGen pg_og;         // /Pg while the tree is read
    uint64_t pg = UINT64_MAX; // /Pg as a page index
    // Its own content by page (StructTree::content), and the content on no
    // known page, which every part keeps (StructTree::loose).
    PoolRange content;
    PoolRange loose;
    PoolRange pageless_kids; // kids with no content anywhere below (StructTree::pageless)
    // The span of the pages of the whole subtree's content: first > last
    // for none at all.
    uint64_t first = UINT64_MAX;
    uint64_t last = 0;
};

// An entry of the structure tree's /ParentTree or /IDTree, with its value
// as prepared text (see append_prepared).
struct StructEntry {
    std::string key; // the id (IDTree); empty for the parent tree
    int64_t number;  // the key (ParentTree)
    std::string value;
};

// A map of the structure tree's root (/RoleMap, /ClassMap, /ParentTree,
// /IDTree): the object it is kept in, if any.
struct StructRootEntry {
    bool present = false;
    QPDFObjGen og;
};

struct StructTree {
    QPDFObjGen root;
    std::string root_body; // the root's other entries, as prepared text
    PoolRange top;         // the root's /K
    bool top_array = false;
    PoolRange pageless_top;
    std::vector<StructElem> elems;
    std::string text;              // the items' and elements' text
    std::vector<StructItem> items; // every /K, one after the other
    // The page and annotation each item names, while the tree is read.
    std::vector<std::pair<QPDFObjGen, QPDFObjGen>> item_refs;
    std::vector<std::string> names;                     // the roles and classes, each once
    std::vector<uint32_t> classes;                      // indexes into names
    std::vector<std::pair<uint64_t, uint32_t>> content; // (page, item), sorted by element
    std::vector<uint32_t> loose;                        // items
    std::vector<uint32_t> pageless;                     // elements
    std::vector<std::pair<uint64_t, uint32_t>> by_page; // sorted (page, element)
    StructRootEntry parent_tree_at, id_tree_at, role_map_at, class_map_at;
    std::vector<StructEntry> parent_tree;
    std::vector<std::pair<uint32_t, uint32_t>> parent_tree_by_elem; // sorted (element, entry)
    std::vector<StructEntry> id_tree;
    std::vector<std::pair<uint32_t, uint32_t>> id_tree_by_elem;
    std::vector<std::pair<std::string, std::string>> role_map; // name, value as PDF text
    std::vector<std::pair<std::string, std::string>> class_map;

    std::string_view text_of(TextSpan span) const { return {text.data() + span.at, span.size}; }
};

// What the source's encryption needs to write a part encrypted the same
// way: the file key and the methods qpdf decrypted strings and streams with.
struct SourceEncryption {
    std::string key;
    int V = 0;
    int R = 0;
    QPDF::encryption_method_e strings = QPDF::e_rc4;
    QPDF::encryption_method_e streams = QPDF::e_rc4;
    std::unordered_map<std::string, QPDF::encryption_method_e> filters; // /CF by name
    bool encrypt_metadata = true;
    QPDFObjGen dictionary; // the /Encrypt dictionary, when indirect
};

// Plain data only: no handle into the qpdf document. The objects of its own
// numbers (fresh) are placeholders in the qpdf document it was built from.
struct SourceModel {
    std::string version;
    XrefKind xref_kind = XrefKind::Table;
    std::optional<SourceEncryption> encryption;
    QPDFObjGen catalog;
    std::vector<QPDFObjGen> fresh; // numbers the parts use beyond the source's

    // The page tree as a viewer walks it; nodes[0] is its root. Empty when
    // the catalog's /Pages is itself the only page; made_root is then the
    // number of the tree node the part puts above it.
    std::vector<PageNode> nodes;
    QPDFObjGen made_root;
    std::vector<Page> pages;
    std::unordered_map<uint64_t, uint64_t> page_index; // first listing of each page object

    QPDFObjGen outline_root; // 0 when there is no outline
    OutlineBody outline_root_body;
    std::vector<OutlineItem> outline;                           // in preorder
    std::vector<std::pair<uint64_t, uint32_t>> outline_by_page; // sorted
    std::vector<uint32_t> pageless_outline;

    bool has_dest_tree = false;        // catalog /Names /Dests
    std::vector<NamedDest> tree_dests; // in tree order
    std::vector<std::pair<uint64_t, uint32_t>> tree_dests_by_page;
    bool has_dest_dict = false; // catalog /Dests
    std::vector<NamedDest> dict_dests;
    std::vector<std::pair<uint64_t, uint32_t>> dict_dests_by_page;
    std::vector<uint32_t> tree_by_key; // indexes sorted by key
    std::vector<uint32_t> dict_by_key;

    bool has_labels = false;
    std::vector<PageLabel> labels; // sorted by key

    bool has_acroform = false;
    std::vector<FieldNode> fields;
    std::vector<uint32_t> top_fields;
    std::vector<std::pair<uint64_t, uint32_t>> widgets_by_page; // sorted

    std::optional<StructTree> structure;

    RoleTable roles;
};

// The role index of an annotation that several pages list.
constexpr uint64_t shared_annot = UINT64_MAX;

// Gives the object its role; false when it has one already.
inline bool assign_role(SourceModel& model, const QPDFObjectHandle& handle, Role role,
                        uint64_t index) {
    return model.roles.add(object_key(handle), RoleEntry{role, index});
}

// Whether the dictionary's entry key is the name name.
inline bool has_name(QPDFObjectHandle dict, const char* key, const char* name) {
    auto value = dict.getKey(key);
    return value.isName() && value.getName() == name;
}

// The index of the page tree's first listing of page, if it is one.
inline std::optional<uint64_t> page_index_of(const SourceModel& model, QPDFObjGen page) {
    if (!is_object(page))
        return std::nullopt;
    auto found = model.page_index.find(object_key(page));
    if (found == model.page_index.end())
        return std::nullopt;
    return found->second;
}

// Walks a name tree (leaf_key "/Names") or number tree ("/Nums") in key
// order, calling entry(key, value, holder, index) for each pair, where
// holder is the node (null for a direct root) and index the pair's position,
// and node(handle) for each indirect node. A node met twice is skipped, so a
// tree that contains itself ends; pairs in direct nodes other than the root
// cannot be found again and are skipped.
template <typename Entry, typename Node>
void walk_tree(QPDFObjectHandle root, const char* leaf_key, Entry entry, Node node) {
    std::unordered_set<uint64_t> seen;
    std::vector<std::pair<QPDFObjectHandle, bool>> stack{{root, true}};
    while (!stack.empty()) {
        auto [current, is_root] = stack.back();
        stack.pop_back();
        if (current.isIndirect() && !seen.insert(object_key(current)).second)
            continue;
        if (!current.isDictionary())
            continue;
        if (current.isIndirect())
            node(current);
        auto leaves = current.getKey(leaf_key);
        if (leaves.isArray() && (current.isIndirect() || is_root)) {
            QPDFObjGen holder = current.isIndirect() ? current.getObjGen() : QPDFObjGen();
            int count = leaves.getArrayNItems();
            for (int i = 0; i + 1 < count; i += 2)
                entry(leaves.getArrayItem(i), leaves.getArrayItem(i + 1), holder, i / 2);
        }
        auto kids = current.getKey("/Kids");
        if (kids.isArray())
            for (int i = kids.getArrayNItems() - 1; i >= 0; --i)
                stack.emplace_back(kids.getArrayItem(i), false);
    }
}

// The number of pages build_source_model finds in the document, from its
// page tree alone (the same walk, with the same bounds), or none with the
// reason in error when it would fail for want of a catalog or page tree.
// Reads only the trailer and the page tree's nodes and pages.
std::optional<uint64_t> count_pages(QPDF& qpdf, std::string& error);

// Gives the numbers model.fresh names their placeholder objects in qpdf, a
// parse of the document the model was built from.
void add_fresh_objects(QPDF& qpdf, const SourceModel& model);

// Builds the model of a loaded document. The navigation (outline, named
// destinations, labels) comes from read_navigation, which may have read a
// parse of its own. Fails (returns false, with a reason in error) when the
// document has no usable catalog or page tree. Bounded by the number of
// objects: every walk uses an explicit stack and a visited set, or (the
// page tree, whose repeated listings count) stops after twice as many
// listings as the trailer declares objects, and 65536 more. Link
// annotations are not looked at here: a part reads those of its own pages.
struct NavigationDraft;
bool build_source_model(QPDF& qpdf, const NavigationDraft& navigation, SourceModel& model,
                        std::string& error);

// The page a destination (array, name, string, or dictionary with /D) or a
// link/outline dictionary (/Dest or /A) leads to. Reads the objects through
// qpdf; the model only supplies the lookups.
int64_t resolve_destination(const SourceModel& model, QPDFObjectHandle dest);
int64_t resolve_target(const SourceModel& model, QPDFObjectHandle holder);

// The dictionary of a page or page-tree node, direct or indirect.
QPDFObjectHandle tree_dict(QPDF& qpdf, const SourceModel& model, const TreeEntry& entry);
inline QPDFObjectHandle page_dict(QPDF& qpdf, const SourceModel& model, uint64_t index) {
    return tree_dict(qpdf, model, model.pages[index]);
}

} // namespace vellix
