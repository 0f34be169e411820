// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "source-model.hh"

#include "navigation.hh"
#include "struct-tree.hh"

#include <algorithm>
#include <cassert>
#include <utility>
#include <cstdint>
#include <stdexcept>
#include <unordered_set>

namespace vellix {

namespace {

// Walks the page tree the way a viewer counts its pages, so that page index
// i is the page the window shows as page i + 1: depth first; a kid that is
// a /Page, or a dictionary without /Kids, is a page; any other dictionary
// is a node; a kid naming a node on its own path (a cycle) and a kid that
// is not a dictionary are skipped. A page or node listed more than once is
// counted each time, and so is a direct one; the part writes those under
// numbers of their own (fresh). A damaged tree whose nodes list the same
// kids over and over would grow as a power of its depth: the walk stops
// after twice as many listings as the trailer's /Size gives object
// numbers (a viewer counts no more pages than it finds objects), with room
// to spare for a damaged file that holds more objects than it says.
class PageTreeWalk {
  public:
    PageTreeWalk(QPDF& qpdf, SourceModel& model)
        : qpdf_(qpdf), model_(model), listing_limit_(listing_limit(qpdf)) {}

    bool run(QPDFObjectHandle catalog, std::string& error) {
        auto root = catalog.getKey("/Pages");
        if (!root.isIndirect() || !root.isDictionary()) {
            error = "the catalog has no page tree";
            return false;
        }
        if (root.isDictionaryOfType("/Page") || !root.hasKey("/Kids")) {
            // The catalog names one page instead of a tree: a document of
            // that page alone, which parts give a tree of its own.
            model_.pages.push_back(Page{{root.getObjGen(), root.getObjGen(), no_index, 0}, false});
            assign_role(model_, root, Role::Page, 0);
            model_.page_index.emplace(object_key(root), 0);
            model_.made_root = fresh_number();
            return true;
        }
        add_node(root, no_index, 0);
        path_.insert(root.getObjectID());
        std::vector<Frame> stack{{0, 0, root.getKey("/Kids")}};
        while (!stack.empty()) {
            Frame& frame = stack.back();
            int count = frame.kids.isArray() ? frame.kids.getArrayNItems() : 0;
            if (frame.next >= count) {
                finish_node(frame.node);
                path_.erase(model_.nodes[frame.node].og.getObj());
                stack.pop_back();
                continue;
            }
            if (listings_ == listing_limit_) {
                frame.next = count;
                continue;
            }
            int position = frame.next++;
            uint32_t parent = frame.node;
            auto kid = frame.kids.getArrayItem(position);
            if (!kid.isDictionary() || (kid.isIndirect() && path_.count(kid.getObjectID())))
                continue;
            ++listings_;
            if (kid.isDictionaryOfType("/Page") || !kid.hasKey("/Kids")) {
                add_page(kid, parent, static_cast<uint32_t>(position));
            } else {
                uint32_t node = add_node(kid, parent, static_cast<uint32_t>(position));
                if (kid.isIndirect())
                    path_.insert(kid.getObjectID());
                stack.push_back(Frame{node, 0, kid.getKey("/Kids")});
            }
        }
        return true;
    }

  private:
    struct Frame {
        uint32_t node;
        int next;
        QPDFObjectHandle kids;
    };

    // The number kid is written under, and whether this is its first
    // listing.
    std::pair<QPDFObjGen, bool> number_for(QPDFObjectHandle& kid) {
        if (kid.isIndirect() && seen_.insert(object_key(kid)).second)
            return {kid.getObjGen(), true};
        return {fresh_number(), false};
    }

    // Read from the trailer: asking qpdf for its object count before the
    // walk would make it resolve every object first.
    static int64_t listing_limit(QPDF& qpdf) {
        auto size = qpdf.getTrailer().getKey("/Size");
        int64_t declared = size.isInteger() ? std::max<int64_t>(size.getIntValue(), 0) : 0;
        return 2 * std::min<int64_t>(declared, INT32_MAX) + 65536;
    }

    // A number no object of the source uses: above the highest while
    // there are numbers left there, then in the gaps below it (a file may
    // name the highest object number there is). Throws when none is left,
    // which the source's load reports as a file it cannot read.
    QPDFObjGen fresh_number() {
        if (model_.fresh.empty()) {
            int64_t highest = static_cast<int64_t>(qpdf_.getObjectCount());
            auto table = qpdf_.getXRefTable();
            if (!table.empty())
                highest = std::max<int64_t>(highest, table.rbegin()->first.getObj());
            next_fresh_ = highest + 1;
        }
        if (next_fresh_ > INT32_MAX && used_.empty()) {
            for (const auto& [og, entry] : qpdf_.getXRefTable())
                used_.insert(og.getObj());
            used_.insert(0);
            next_fresh_ = 1;
        }
        while (!used_.empty() && used_.count(static_cast<int>(next_fresh_)))
            ++next_fresh_;
        if (next_fresh_ > INT32_MAX)
            throw std::runtime_error("no object number is left for the page tree");
        QPDFObjGen og(static_cast<int>(next_fresh_++), 0);
        model_.fresh.push_back(og);
        return og;
    }

    uint32_t add_node(QPDFObjectHandle& node, uint32_t parent, uint32_t position) {
        auto index = static_cast<uint32_t>(model_.nodes.size());
        auto [written, first] = number_for(node);
        PageNode entry;
        entry.og = node.isIndirect() ? node.getObjGen() : QPDFObjGen();
        entry.written = written;
        entry.parent = parent;
        entry.kid = position;
        entry.begin = model_.pages.size();
        model_.nodes.push_back(std::move(entry));
        if (first)
            assign_role(model_, node, Role::PageNode, index);
        return index;
    }

    void add_page(QPDFObjectHandle& page, uint32_t parent, uint32_t position) {
        uint64_t index = model_.pages.size();
        auto [written, first] = number_for(page);
        auto declared = page.getKey("/Parent");
        // A page's own /Kids would make readers of the part take it for a
        // node, and follow them out of the part.
        bool parent_ok = declared.isIndirect() &&
                         declared.getObjGen() == model_.nodes[parent].written &&
                         !page.hasKey("/Kids");
        QPDFObjGen og = page.isIndirect() ? page.getObjGen() : QPDFObjGen();
        model_.pages.push_back(Page{{og, written, parent, position}, parent_ok});
        if (first) {
            assign_role(model_, page, Role::Page, index);
            model_.page_index.emplace(object_key(page), index);
        }
        model_.nodes[parent].kids.push_back(
            PageKid{static_cast<uint32_t>(index), false, index, index + 1});
    }

    void finish_node(uint32_t index) {
        auto& node = model_.nodes[index];
        node.end = model_.pages.size();
        if (node.parent != no_index && node.end > node.begin)
            model_.nodes[node.parent].kids.push_back(PageKid{index, true, node.begin, node.end});
    }

    QPDF& qpdf_;
    SourceModel& model_;
    const int64_t listing_limit_;
    std::unordered_set<uint64_t> seen_;
    // The object numbers of the nodes on the walk's path from the root:
    // a tree as deep as it has objects is walked in linear time.
    std::unordered_set<int> path_;
    int64_t next_fresh_ = 0;
    // The numbers the source uses, once the fresh ones run out above them.
    std::unordered_set<int> used_;
    int64_t listings_ = 0;
};

// Annotations belong to the page whose /Annots lists them; one listed by
// several pages belongs to all.
void build_annot_roles(SourceModel& model, QPDF& qpdf) {
    for (uint64_t p = 0; p < model.pages.size(); ++p) {
        auto annots = page_dict(qpdf, model, p).getKey("/Annots");
        if (!annots.isArray())
            continue;
        int count = annots.getArrayNItems();
        for (int i = 0; i < count; ++i) {
            auto annot = annots.getArrayItem(i);
            if (!annot.isIndirect())
                continue;
            if (model.roles.add(object_key(annot), RoleEntry{Role::Annot, p}))
                continue;
            RoleEntry* role = model.roles.find(object_key(annot));
            if (role->role == Role::Annot && role->index != p)
                role->index = shared_annot;
        }
    }
}

void build_fields(SourceModel& model, QPDFObjectHandle catalog) {
    auto acroform = catalog.getKey("/AcroForm");
    if (!acroform.isDictionary())
        return;
    model.has_acroform = true;
    auto top = acroform.getKey("/Fields");
    if (!top.isArray())
        return;
    std::unordered_set<uint64_t> seen;
    std::vector<std::pair<QPDFObjectHandle, int32_t>> stack;
    for (int i = top.getArrayNItems() - 1; i >= 0; --i)
        stack.emplace_back(top.getArrayItem(i), -1);
    while (!stack.empty()) {
        auto [field, parent] = stack.back();
        stack.pop_back();
        if (!field.isIndirect() || !seen.insert(object_key(field)).second || !field.isDictionary())
            continue;
        auto index = static_cast<uint32_t>(model.fields.size());
        const RoleEntry* role = model.roles.find(object_key(field));
        bool annot = role && role->role == Role::Annot;
        bool widget = annot || has_name(field, "/Subtype", "/Widget");
        model.fields.push_back(FieldNode{field.getObjGen(), parent, widget, {}});
        if (parent >= 0)
            model.fields[parent].kids.push_back(index);
        else
            model.top_fields.push_back(index);
        if (widget) {
            if (annot && role->index != shared_annot)
                model.widgets_by_page.emplace_back(role->index, index);
            continue;
        }
        assign_role(model, field, Role::Field, index);
        auto kids = field.getKey("/Kids");
        if (kids.isArray())
            for (int i = kids.getArrayNItems() - 1; i >= 0; --i)
                stack.emplace_back(kids.getArrayItem(i), static_cast<int32_t>(index));
    }
    std::sort(model.widgets_by_page.begin(), model.widgets_by_page.end());
}

// The methods qpdf decrypted the source with, so that the part can encrypt
// what it writes the same way under the same keys.
SourceEncryption read_encryption(QPDF& qpdf, QPDFObjectHandle dict) {
    SourceEncryption encryption;
    int R = 0;
    int P = 0;
    int V = 0;
    QPDF::encryption_method_e files = QPDF::e_none;
    qpdf.isEncrypted(R, P, V, encryption.streams, encryption.strings, files);
    encryption.key = qpdf.getEncryptionKey();
    encryption.V = V;
    encryption.R = R;
    if (dict.isIndirect())
        encryption.dictionary = dict.getObjGen();
    if (V >= 4) {
        auto metadata = dict.getKey("/EncryptMetadata");
        encryption.encrypt_metadata = !metadata.isBool() || metadata.getBoolValue();
        auto filters = dict.getKey("/CF");
        if (filters.isDictionary())
            for (auto& [name, filter] : filters.getDictAsMap()) {
                auto method = filter.isDictionary() ? filter.getKey("/CFM") : filter;
                auto kind = QPDF::e_none;
                if (method.isName())
                    kind = method.getName() == "/V2"      ? QPDF::e_rc4
                           : method.getName() == "/AESV2" ? QPDF::e_aes
                           : method.getName() == "/AESV3" ? QPDF::e_aesv3
                                                          : QPDF::e_unknown;
                encryption.filters[name] = kind;
            }
    }
    return encryption;
}

std::string clean_version(const std::string& version) {
    std::string out;
    for (char c : version) {
        if ((c < '0' || c > '9') && c != '.')
            break;
        out += c;
    }
    return out.empty() ? "1.2" : out;
}

} // namespace

bool RoleTable::add(uint64_t key, RoleEntry entry) {
    assert(sealed_.empty());
    return building_.try_emplace(key, entry).second;
}

RoleEntry* RoleTable::find(uint64_t key) {
    return const_cast<RoleEntry*>(std::as_const(*this).find(key));
}

const RoleEntry* RoleTable::find(uint64_t key) const {
    if (sealed_.empty()) {
        auto found = building_.find(key);
        return found == building_.end() ? nullptr : &found->second;
    }
    auto found = std::lower_bound(sealed_.begin(), sealed_.end(), key,
                                  [](const auto& entry, uint64_t k) { return entry.first < k; });
    return found != sealed_.end() && found->first == key ? &found->second : nullptr;
}

void RoleTable::seal() {
    sealed_.assign(building_.begin(), building_.end());
    std::sort(sealed_.begin(), sealed_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    building_ = {};
}

int64_t resolve_destination(const SourceModel& model, QPDFObjectHandle dest) {
    return settle(model, pending_destination(dest));
}

int64_t resolve_target(const SourceModel& model, QPDFObjectHandle holder) {
    return settle(model, pending_target(holder));
}

QPDFObjectHandle tree_dict(QPDF& qpdf, const SourceModel& model, const TreeEntry& entry) {
    if (is_object(entry.og))
        return qpdf.getObject(entry.og);
    return tree_dict(qpdf, model, model.nodes[entry.parent])
        .getKey("/Kids")
        .getArrayItem(static_cast<int>(entry.kid));
}

namespace {

// The document catalog, or a null handle with the reason in error.
QPDFObjectHandle find_catalog(QPDFObjectHandle trailer, std::string& error) {
    if (!trailer.isDictionary()) {
        error = "no trailer";
        return QPDFObjectHandle();
    }
    auto catalog = trailer.getKey("/Root");
    if (!catalog.isIndirect() || !catalog.isDictionary()) {
        error = "no document catalog";
        return QPDFObjectHandle();
    }
    return catalog;
}

} // namespace

std::optional<uint64_t> count_pages(QPDF& qpdf, std::string& error) {
    auto catalog = find_catalog(qpdf.getTrailer(), error);
    if (!catalog.isInitialized())
        return std::nullopt;
    SourceModel scratch;
    if (!PageTreeWalk(qpdf, scratch).run(catalog, error))
        return std::nullopt;
    return scratch.pages.size();
}

void add_fresh_objects(QPDF& qpdf, const SourceModel& model) {
    // Dictionaries, not nulls: qpdf drops a dictionary entry whose value
    // reads as null, even through a reference.
    for (auto og : model.fresh)
        qpdf.replaceObject(og, QPDFObjectHandle::newDictionary());
}

bool build_source_model(QPDF& qpdf, const NavigationDraft& navigation, SourceModel& model,
                        std::string& error) {
    model.version = clean_version(qpdf.getPDFVersion());
    auto trailer = qpdf.getTrailer();
    auto catalog = find_catalog(trailer, error);
    if (!catalog.isInitialized())
        return false;
    model.xref_kind = has_name(trailer, "/Type", "/XRef") ? XrefKind::Stream : XrefKind::Table;
    model.catalog = catalog.getObjGen();
    assign_role(model, catalog, Role::Never, 0); // the part always rewrites it
    if (qpdf.isEncrypted())
        model.encryption = read_encryption(qpdf, trailer.getKey("/Encrypt"));
    if (!PageTreeWalk(qpdf, model).run(catalog, error))
        return false;
    settle_navigation(qpdf, model, navigation);
    add_fresh_objects(qpdf, model);
    build_annot_roles(model, qpdf);
    build_fields(model, catalog);
    settle_struct_tree(model);
    model.roles.seal();
    return true;
}

} // namespace vellix
