// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "navigation.hh"

#include "pdf-serializer.hh"

#include <algorithm>
#include <deque>

namespace vellix {

namespace {

using Handle = QPDFObjectHandle;

// The most dictionaries a destination is looked for through (/D in /D);
// past them it leads nowhere.
constexpr int max_destination_steps = 16;

// The value in prepared text, to be written into parts: a reference stays
// a reference.
std::string prepared_value(Handle value) {
    std::string text;
    append_prepared(text, value);
    return text;
}

// The entries of an outline item (or of the outline's root) as parts
// write them.
OutlineBody outline_body(Handle item) {
    OutlineBody body;
    // getDictAsMap returns a std::map, so a body's entries come in key order, not file order.
    for (auto& [key, value] : item.getDictAsMap()) {
        // The links between items and /Count are left out of the body.
        if (key == "/Parent" || key == "/Prev" || key == "/Next" || key == "/First" ||
            key == "/Last" || key == "/Count")
            continue;
        // A direct null drops out like an absent key. An indirect reference is kept even when it
        // resolves to null.
        if (!value.isIndirect() && value.isNull())
            continue;
        // Targets go to body.dest, apart from the other entries.
        if (key == "/Dest" || key == "/A") {
            append_prepared_entry(body.dest, key, value);
        } else if (key == "/SE" && value.isIndirect()) {
            body.element = value.getObjGen();
        } else if (key == "/Title" && value.isIndirect() && value.isString()) {
            append_prepared_entry(body.entries, key, Handle::newString(value.getStringValue()));
        } else {
            append_prepared_entry(body.entries, key, value);
        }
    }
    return body;
}

// Each named destination is stored with broken_target until settle_navigation fills it in. Its
// pending target goes into draft at the same index, so the two lists stay parallel.
void read_dests(SourceModel& model, NavigationDraft& draft, Handle catalog) {
    auto dict = catalog.getKey("/Dests");
    if (dict.isDictionary()) {
        model.has_dest_dict = true;
        if (dict.isIndirect())
            assign_role(model, dict, Role::NameNode, 0);
        for (auto& [key, value] : dict.getDictAsMap()) {
            model.dict_dests.push_back(NamedDest{key, prepared_value(value), broken_target});
            // Because resolve is false, an indirect value is not read here. It is kept as a
            // Kind::Object target and fetched in settle_read.
            draft.dict_targets.push_back(pending_destination(value, false));
        }
    }
    auto names = catalog.getKey("/Names");
    auto tree = names.isDictionary() ? names.getKey("/Dests") : Handle::newNull();
    if (!tree.isDictionary())
        return;
    model.has_dest_tree = true;
    walk_tree(
        tree, "/Names",
        [&](Handle key, Handle value, QPDFObjGen, int) {
            // A key that is not a string is skipped in both lists at once, keeping
            // model.tree_dests and draft.tree_targets the same length.
            if (!key.isString())
                return;
            model.tree_dests.push_back(
                NamedDest{key.getStringValue(), prepared_value(value), broken_target});
            draft.tree_targets.push_back(pending_destination(value, false));
        },
        [&](Handle node) { assign_role(model, node, Role::NameNode, 0); });
}

void read_outline(SourceModel& model, NavigationDraft& draft, Handle catalog) {
    auto root = catalog.getKey("/Outlines");
    // Without an indirect dictionary root that assign_role accepts, no outline is read at all.
    if (!root.isIndirect() || !root.isDictionary() || !assign_role(model, root, Role::Outline, 0))
        return;
    model.outline_root = root.getObjGen();
    model.outline_root_body = outline_body(root);
    struct Frame {
        Handle next;
        int32_t parent;
    };
    // A parent of -1 marks a top-level item. Deeper items store their parent's index in
    // model.outline.
    std::vector<Frame> stack{{root.getKey("/First"), -1}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        auto item = frame.next;
        // An item met before ends its chain: a /Next or /First that loops back.
        if (!item.isIndirect() || !item.isDictionary() ||
            !assign_role(model, item, Role::Outline, model.outline.size())) {
            stack.pop_back();
            continue;
        }
        frame.next = item.getKey("/Next");
        // frame is a reference into stack. Its next is updated and parent copied before the
        // push_back below, which may reallocate.
        int32_t parent = frame.parent;
        auto count = item.getKey("/Count");
        // Only a positive integer /Count marks an item open. Zero, a negative value or no /Count
        // leaves it closed.
        bool open = count.isInteger() && count.getIntValue() > 0;
        auto index = static_cast<int32_t>(model.outline.size());
        model.outline.push_back(
            OutlineItem{item.getObjGen(), parent, broken_target, open, outline_body(item)});
        draft.outline_targets.push_back(pending_target(item, false));
        // Every level is walked here, with no depth limit as in read_bookmarks, still in preorder.
        stack.push_back(Frame{item.getKey("/First"), index});
    }
}

void read_labels(SourceModel& model, Handle catalog) {
    auto tree = catalog.getKey("/PageLabels");
    if (!tree.isDictionary())
        return;
    model.has_labels = true;
    walk_tree(
        tree, "/Nums",
        [&](Handle key, Handle value, QPDFObjGen, int) {
            // Entries with a non-integer or negative key, or a value that is not a dictionary, are
            // dropped. A missing /S, /P or /St leaves that field at its default.
            if (!key.isInteger() || key.getIntValue() < 0 || !value.isDictionary())
                return;
            PageLabel label{key.getIntValue(), {}, {}, {}};
            if (auto style = value.getKey("/S"); style.isName())
                label.style = style.getName();
            if (auto prefix = value.getKey("/P"); prefix.isString())
                label.prefix = prefix.getStringValue();
            if (auto start = value.getKey("/St"); start.isInteger())
                label.start = start.getIntValue();
            model.labels.push_back(std::move(label));
        },
        [&](Handle node) { assign_role(model, node, Role::LabelNode, 0); });
    // The labels are sorted by page key. The sort is stable, so equal keys keep their tree order:
    // keys read as 10, 0, 10 become 0, 10, 10, with the two 10s in read order.
    std::stable_sort(model.labels.begin(), model.labels.end(),
                     [](const auto& a, const auto& b) { return a.key < b.key; });
}

int64_t page_target(const SourceModel& model, QPDFObjGen page) {
    auto index = page_index_of(model, page);
    // A page object that is not in the document's page list gives broken_target.
    return index ? static_cast<int64_t>(*index) : broken_target;
}

// An action's target: the destination of a go-to, no page for any other.
PendingTarget action_target(Handle action, bool resolve) {
    // Anything but a go-to dictionary is Pageless. A go-to is followed through its /D.
    if (!action.isDictionary() || !has_name(action, "/S", "/GoTo"))
        return {PendingTarget::Kind::Pageless, QPDFObjGen(), {}};
    return pending_destination(action.getKey("/D"), resolve);
}

// A pending target read through qpdf where it waits for an object.
int64_t settle_read(QPDF& qpdf, const SourceModel& model, const PendingTarget& target) {
    // Object and Action are the kinds deferred while reading. Here the object is fetched through
    // qpdf, turned into a target and settled like the rest.
    switch (target.kind) {
    case PendingTarget::Kind::Object:
        return settle(model, pending_destination(qpdf.getObject(target.og)));
    case PendingTarget::Kind::Action:
        return settle(model, action_target(qpdf.getObject(target.og), true));
    default:
        return settle(model, target);
    }
}

// Targets of named destinations, their index by page, and a lookup by key
// that, as a reader does, takes the first of equal keys.
void settle_dests(QPDF& qpdf, const SourceModel& model, std::vector<NamedDest>& dests,
                  const std::vector<PendingTarget>& targets,
                  std::vector<std::pair<uint64_t, uint32_t>>& by_page,
                  std::vector<uint32_t>& by_key) {
    // by_page gets only the destinations that reach a page. by_key gets every index, broken ones
    // included, so lookup can still find their key.
    for (size_t i = 0; i < dests.size(); ++i) {
        dests[i].target = settle_read(qpdf, model, targets[i]);
        if (dests[i].target >= 0)
            by_page.emplace_back(dests[i].target, static_cast<uint32_t>(i));
        by_key.push_back(static_cast<uint32_t>(i));
    }
    // The pairs sort by page and then by index, so the destinations of one page keep list order.
    std::sort(by_page.begin(), by_page.end());
    // Keys "b", "a", "a" at indexes 0, 1, 2 give by_key 1, 2, 0. lower_bound then meets index 1,
    // the first "a".
    std::stable_sort(by_key.begin(), by_key.end(),
                     [&](uint32_t a, uint32_t b) { return dests[a].key < dests[b].key; });
}

int64_t lookup(const std::vector<NamedDest>& dests, const std::vector<uint32_t>& by_key,
               const std::string& key) {
    // This needs by_key sorted by key, as settle_dests leaves it.
    auto found =
        std::lower_bound(by_key.begin(), by_key.end(), key,
                         [&](uint32_t i, const std::string& k) { return dests[i].key < k; });
    // lower_bound may stop at a greater key, so equality is checked before its target is used.
    if (found == by_key.end() || dests[*found].key != key)
        return broken_target;
    return dests[*found].target;
}

} // namespace

NavigationDraft read_navigation(SourceModel& model, QPDFObjectHandle catalog) {
    NavigationDraft draft;
    // This only collects entries and pending targets, whose lists in draft parallel those in
    // model. Page numbers are filled in by settle_navigation.
    read_dests(model, draft, catalog);
    read_outline(model, draft, catalog);
    read_labels(model, catalog);
    return draft;
}

void settle_navigation(QPDF& qpdf, SourceModel& model, const NavigationDraft& draft) {
    // The named destinations are settled first. An outline target of kind Name or String is looked
    // up in dict_by_key or tree_by_key, which settle_dests builds.
    settle_dests(qpdf, model, model.dict_dests, draft.dict_targets, model.dict_dests_by_page,
                 model.dict_by_key);
    settle_dests(qpdf, model, model.tree_dests, draft.tree_targets, model.tree_dests_by_page,
                 model.tree_by_key);
    for (size_t i = 0; i < model.outline.size(); ++i) {
        int64_t target = settle_read(qpdf, model, draft.outline_targets[i]);
        model.outline[i].target = target;
        // An item that reaches a page is indexed by page. A pageless one goes to pageless_outline.
        // A broken one goes to neither list.
        if (target >= 0)
            model.outline_by_page.emplace_back(target, static_cast<uint32_t>(i));
        else if (target == pageless_target)
            model.pageless_outline.push_back(static_cast<uint32_t>(i));
    }
    std::sort(model.outline_by_page.begin(), model.outline_by_page.end());
}

PendingTarget pending_destination(QPDFObjectHandle dest, bool resolve) {
    using Kind = PendingTarget::Kind;
    // A destination dictionary holds its destination in /D, which may be
    // another dictionary, kept in an object of its own or not: a chain that
    // a damaged or hostile file can make endless (an object whose /D names
    // itself) or very long. A real one takes a step or two.
    for (int step = 0; step < max_destination_steps; ++step) {
        // With resolve false an indirect destination is deferred as its object id, unread.
        if (!resolve && dest.isIndirect())
            return {Kind::Object, dest.getObjGen(), {}};
        // A name is looked up later in the /Dests dictionary, a string in the /Dests name tree
        // (see settle).
        if (dest.isName())
            return {Kind::Name, QPDFObjGen(), dest.getName()};
        if (dest.isString())
            return {Kind::String, QPDFObjGen(), dest.getStringValue()};
        // Only a dictionary goes one /D deeper. An object whose /D is itself loops
        // max_destination_steps times and then fails the array test below.
        if (!dest.isDictionary())
            break;
        dest = dest.getKey("/D");
    }
    // An explicit destination is an array whose first item must be an indirect page reference.
    // Anything else gives an empty PendingTarget.
    if (!dest.isArray() || dest.getArrayNItems() == 0)
        return {};
    auto page = dest.getArrayItem(0);
    if (!page.isIndirect())
        return {};
    return {Kind::Page, page.getObjGen(), {}};
}

PendingTarget pending_target(QPDFObjectHandle holder, bool resolve) {
    // /Dest is preferred over /A whenever the key is present.
    if (holder.hasKey("/Dest"))
        return pending_destination(holder.getKey("/Dest"), resolve);
    auto action = holder.getKey("/A");
    // An indirect action is deferred as Kind::Action, to be read in settle_read.
    if (!resolve && action.isIndirect())
        return {PendingTarget::Kind::Action, action.getObjGen(), {}};
    return action_target(action, resolve);
}

namespace {

// A value read from the source's bytes: a node of a tree, or none for a
// key that is absent.
struct RawValue {
    const RawTree* tree = nullptr;
    // node is null for an absent key.
    const RawNode* node = nullptr;

    // Whether it reads as null, as an absent key does through qpdf.
    bool null() const { return !node || node->type == RawNode::Type::Null; }
    // Call this only on a present value, because node is dereferenced. The result points into the
    // same tree.
    RawValue get(const char* key) const { return {tree, tree->get(*node, key)}; }
};

// Follows references through the source's bytes the way qpdf resolves
// them, keeping what it read for as long as it lives.
class RawResolver {
  public:
    explicit RawResolver(RawObjects& raw) : raw_(raw) {}

    // The value, or that of the object it refers to; none where qpdf must
    // read that object.
    std::optional<RawValue> resolve(RawValue value) {
        if (value.null() || value.node->type != RawNode::Type::Reference)
            return value;
        auto tree = raw_.tree(value.node->og);
        // Gives up when the object has no tree, its tree is not plain, or the tree's top node is
        // itself a reference.
        if (!tree || !tree->plain() || tree->nodes[0].type == RawNode::Type::Reference)
            return std::nullopt;
        // A deque keeps its existing elements in place on push_back, so RawValues pointing into
        // trees read earlier stay valid.
        read_.push_back(std::move(*tree));
        return RawValue{&read_.back(), &read_.back().nodes[0]};
    }

  private:
    RawObjects& raw_;
    std::deque<RawTree> read_;
};

bool raw_name_is(const RawValue& value, std::string_view name) {
    return !value.null() && value.node->type == RawNode::Type::Name &&
           value.tree->token(*value.node) == name;
}

// pending_destination(dest, true), step for step.
std::optional<PendingTarget> raw_destination(RawResolver& resolver, RawValue dest) {
    using Kind = PendingTarget::Kind;
    using Type = RawNode::Type;
    // Any step that returns nullopt sends the whole target back to be read through qpdf.
    for (int step = 0; step < max_destination_steps; ++step) {
        auto resolved = resolver.resolve(dest);
        if (!resolved)
            return std::nullopt;
        dest = *resolved;
        // A null or absent destination breaks out to the array check, which yields an empty
        // target.
        if (dest.null())
            break;
        if (dest.node->type == Type::Name)
            return PendingTarget{Kind::Name, QPDFObjGen(),
                                 std::string(dest.tree->token(*dest.node))};
        if (dest.node->type == Type::String) {
            auto bytes = dest.tree->string(*dest.node);
            // A string that cannot be read from the raw bytes leaves the target to qpdf.
            if (!bytes)
                return std::nullopt;
            return PendingTarget{Kind::String, QPDFObjGen(), std::move(*bytes)};
        }
        if (dest.node->type != Type::Dictionary)
            break;
        dest = dest.get("/D");
    }
    auto resolved = resolver.resolve(dest);
    if (!resolved)
        return std::nullopt;
    dest = *resolved;
    // first is the index of the array's first item in nodes. 0 is read as no items, since node 0
    // is the object's own top node.
    if (dest.null() || dest.node->type != Type::Array || dest.node->first == 0)
        return PendingTarget{};
    const RawNode& page = dest.tree->nodes[dest.node->first];
    if (page.type != Type::Reference)
        return PendingTarget{};
    return PendingTarget{Kind::Page, page.og, {}};
}

} // namespace

std::optional<PendingTarget> pending_target(RawObjects& raw, const RawTree& tree,
                                            const RawNode& holder) {
    RawResolver resolver(raw);
    const RawValue dict{&tree, &holder};
    // /Dest is tried before /A. A null or absent /Dest falls through to the action.
    auto dest = resolver.resolve(dict.get("/Dest"));
    if (!dest)
        return std::nullopt;
    if (!dest->null())
        return raw_destination(resolver, *dest);
    auto action = resolver.resolve(dict.get("/A"));
    if (!action)
        return std::nullopt;
    // A missing or non-dictionary action is Pageless, as in action_target.
    if (action->null() || action->node->type != RawNode::Type::Dictionary)
        return PendingTarget{PendingTarget::Kind::Pageless, QPDFObjGen(), {}};
    auto kind = resolver.resolve(action->get("/S"));
    if (!kind)
        return std::nullopt;
    // Any action whose /S is not the name /GoTo is Pageless.
    if (!raw_name_is(*kind, "/GoTo"))
        return PendingTarget{PendingTarget::Kind::Pageless, QPDFObjGen(), {}};
    return raw_destination(resolver, action->get("/D"));
}

int64_t settle(const SourceModel& model, const PendingTarget& target) {
    switch (target.kind) {
    case PendingTarget::Kind::Page:
        return page_target(model, target.og);
    case PendingTarget::Kind::Name:
        return lookup(model.dict_dests, model.dict_by_key, target.key);
    case PendingTarget::Kind::String:
        return lookup(model.tree_dests, model.tree_by_key, target.key);
    case PendingTarget::Kind::Pageless:
        return pageless_target;
    case PendingTarget::Kind::Object:
    // Object and Action targets must first be read through settle_read. Reaching here with them,
    // or with a Broken one, gives broken_target.
    case PendingTarget::Kind::Action:
    case PendingTarget::Kind::Broken:
        break;
    }
    return broken_target;
}

} // namespace vellix
