// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// Objects of an unencrypted source read straight from its bytes, so that a
// part can copy them as they stand with only their references renumbered,
// without qpdf building its model of them. Only objects whose text is plain
// are read this way: the cross-reference table gives an offset, the object
// there has the expected number, every token is well formed, dictionaries
// have name keys without escapes, each once, and a stream's data ends where
// its /Length says. Anything else is left to qpdf, which also repairs.
#pragma once

#include <qpdf/QPDF.hh>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vellix {

struct RawReference {
    uint32_t at = 0;     // in RawObject::text, where "N G R" starts
    uint32_t length = 0; // of "N G R" in the text
    QPDFObjGen og;
};

struct RawObject {
    enum class Kind : uint8_t { Null, Plain, Dictionary, Stream };
    Kind kind = Kind::Null;
    // The value (a stream's dictionary alone) as the source writes it,
    // its tokens separated by single spaces and its comments left out.
    std::string text;
    std::vector<RawReference> references; // in text order
    // The index in references of a stream's indirect /Length, which the
    // part writes as the number it holds.
    std::optional<size_t> length_reference;
    // The dictionary's /Type when it is a name, without the slash.
    std::optional<std::string> type;
    bool linearized = false; // the dictionary has a /Linearized entry
    // A stream's data in the source.
    uint64_t data_at = 0;
    uint64_t data_length = 0;
};

// A plain object's value as a tree of tokens: what a reader of the model
// (rather than a copier) needs. Nodes are numbered in text order; the root
// is node 0.
struct RawNode {
    enum class Type : uint8_t {
        Null,
        Boolean,
        Integer,
        Real,
        Name,
        String,
        Array,
        Dictionary,
        Reference
    };
    Type type = Type::Null;
    uint32_t at = 0, size = 0; // the token in RawTree::text
    long long integer = 0;
    QPDFObjGen og;
    // A container's first item and the next item in its container:
    // a dictionary's items are its keys, each followed by its value.
    uint32_t first = 0, next = 0; // 0: none
};

struct RawTree {
    std::string text;
    std::vector<RawNode> nodes;

    std::string_view token(const RawNode& node) const { return {text.data() + node.at, node.size}; }
    // The value of key in the dictionary node, or null.
    const RawNode* get(const RawNode& dict, std::string_view key) const;
    // The dictionary's entries in key order without those whose value is
    // null, as qpdf gives them.
    std::vector<std::pair<std::string_view, const RawNode*>> entries(const RawNode& dict) const;
    // The bytes a string holds; none for a literal string with escapes or
    // carriage returns, which qpdf reads.
    std::optional<std::string> string(const RawNode& node) const;
    // Whether every value in it reads the same here as through qpdf: names
    // without escapes, strings without them, reals in plain notation.
    bool plain() const;
};

class RawObjects {
  public:
    // Reads up to length bytes at offset of the source into buffer and
    // returns how many it read; throws when the source cannot be read.
    using Reader = std::function<size_t(uint64_t offset, char* buffer, size_t length)>;

    // Indexes the objects that qpdf's cross-reference table places at an
    // offset in a source of size bytes.
    RawObjects(QPDF& qpdf, uint64_t size, Reader reader);

    // The object og, or none when it is not plain (see above) or not at an
    // offset of its own.
    std::optional<RawObject> read(QPDFObjGen og);

    // The value of the object og, when it is plain and not a stream.
    std::optional<RawTree> tree(QPDFObjGen og);

    // From now on, keeps the objects read for a part for the next one,
    // where parts share them (fonts, resources); an object is let go after
    // a part that did not read it. Off at first: what the document's model
    // reads once is not worth keeping.
    void keep_objects();
    // Marks the end of a part.
    void next_part();

    // Passes length bytes of the source at offset to write, in pieces.
    void copy(uint64_t offset, uint64_t length,
              const std::function<void(const char*, size_t)>& write);

  private:
    std::optional<uint64_t> offset_of(QPDFObjGen og) const;
    std::optional<RawObject> try_read(QPDFObjGen og, uint64_t offset);
    // Whether the bytes read ahead hold length bytes at offset.
    bool in_block(uint64_t offset, size_t length) const;
    bool load(uint64_t offset, size_t length);
    // Up to length bytes at offset (fewer at the end of the file), from the
    // bytes read ahead or read alone, leaving them as they are.
    std::string_view peek(uint64_t offset, size_t length);
    std::optional<long long> length_object(QPDFObjGen og);
    bool stream_ends(uint64_t data_end);

    uint64_t size_;
    Reader reader_;
    std::vector<std::pair<uint64_t, uint64_t>> offsets_; // (object key, offset), sorted
    // Bytes of the source read ahead, and the part of them an object is
    // being read from.
    std::string block_;
    uint64_t block_at_ = 0;
    std::string_view window_;
    uint64_t window_at_ = 0;
    std::string probe_; // a few bytes away from the block
    std::string piece_; // stream data on its way to the part
    // Objects found not plain: every part that names one would otherwise
    // read it again, as far as the largest window for some.
    std::unordered_set<uint64_t> refused_;
    // Objects read since the part before last, with the part that last
    // read each, within a budget of bytes.
    struct Kept {
        RawObject object;
        uint64_t part;
    };
    std::unordered_map<uint64_t, Kept> kept_;
    size_t kept_bytes_ = 0;
    uint64_t part_ = 0;
    bool keeping_ = false;
};

} // namespace vellix
