// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "pdf-serializer.hh"

#include "part-crypt.hh"

#include <qpdf/Pipeline.hh>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace vellix {

namespace {

using Handle = QPDFObjectHandle;

// Direct objects come from qpdf's parser, which already refuses deeper
// nesting; this only keeps the writer's own recursion bounded.
constexpr int max_depth = 600;

class StringPipeline : public Pipeline {
  public:
    explicit StringPipeline(std::string& out) : Pipeline("part stream", nullptr), out_(out) {}
    void write(unsigned char const* data, size_t len) override {
        out_.append(reinterpret_cast<const char*>(data), len);
    }
    void finish() override {}

  private:
    std::string& out_;
};

void append_number(std::string& out, uint64_t value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void append_signed(std::string& out, long long value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void append_padded(std::string& out, uint64_t value, int width) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(static_cast<size_t>(std::max<long>(0, width - (end - digits))), '0');
    out.append(digits, end);
}

constexpr char hex_digits[] = "0123456789ABCDEF";

// qpdf gives names in canonical form (escapes resolved); PDF syntax needs
// delimiters, white space, '#' and non-ASCII bytes written as #xx. A NUL
// byte is qpdf's mark for a '#' that did not start an escape in the
// source; it goes back out as that '#', so that every reader reads the
// name as it read the source's.
void append_name(std::string& out, const std::string& name) {
    out += '/';
    for (size_t i = 1; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c == 0) {
            out += '#';
        } else if (c < 0x21 || c > 0x7e || std::strchr("#()<>[]{}/%", c)) {
            out += '#';
            out += hex_digits[c >> 4];
            out += hex_digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

void append_hex_string(std::string& out, std::string_view bytes) {
    out += '<';
    for (unsigned char c : bytes) {
        out += hex_digits[c >> 4];
        out += hex_digits[c & 15];
    }
    out += '>';
}

// Mostly text as a literal string with escapes, anything else in hex.
void append_string(std::string& out, std::string_view bytes) {
    size_t binary = 0;
    for (unsigned char c : bytes)
        if ((c < 0x20 && (c == 0 || !std::strchr("\n\r\t\b\f", c))) || c >= 0x7f)
            ++binary;
    if (binary * 5 > bytes.size()) {
        append_hex_string(out, bytes);
        return;
    }
    out += '(';
    for (unsigned char c : bytes) {
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '(':
            out += "\\(";
            break;
        case ')':
            out += "\\)";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (c < 0x20 || c >= 0x7f) {
                out += '\\';
                out += static_cast<char>('0' + (c >> 6));
                out += static_cast<char>('0' + ((c >> 3) & 7));
                out += static_cast<char>('0' + (c & 7));
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += ')';
}

constexpr char prepared_reference = 0;
constexpr char prepared_string = 1;

void append_raw32(std::string& out, uint32_t value) {
    char bytes[4];
    std::memcpy(bytes, &value, 4);
    out.append(bytes, 4);
}

uint32_t read_raw32(const char* at) {
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

// A boolean, number or name as a part holds it; false for a value of any
// other type, which the caller writes.
bool append_plain_value(std::string& out, Handle& item) {
    switch (item.getTypeCode()) {
    case ::ot_boolean:
        out += item.getBoolValue() ? "true" : "false";
        return true;
    case ::ot_integer:
        append_signed(out, item.getIntValue());
        return true;
    case ::ot_real:
        out += item.getRealValue();
        return true;
    case ::ot_name:
        append_name(out, item.getName());
        return true;
    default:
        return false;
    }
}

// An array, each item written by write_item.
template <typename WriteItem>
void append_array(std::string& out, Handle& array, WriteItem write_item) {
    out += '[';
    int count = array.getArrayNItems();
    for (int i = 0; i < count; ++i) {
        if (i)
            out += ' ';
        write_item(array.getArrayItem(i));
    }
    out += ']';
}

// The prepared text of a value at depth, the way Serializer::content
// writes it with strings left open.
void prepare(std::string& out, Handle item, int depth) {
    if (item.isIndirect()) {
        append_prepared_reference(out, item.getObjGen());
        return;
    }
    if (depth > max_depth) {
        out += "null";
        return;
    }
    if (append_plain_value(out, item))
        return;
    switch (item.getTypeCode()) {
    case ::ot_string:
        append_prepared_string(out, item.getStringValue());
        break;
    case ::ot_array:
        append_array(out, item, [&](Handle kid) { prepare(out, kid, depth + 1); });
        break;
    case ::ot_dictionary:
        out += "<<";
        for (auto& [key, value] : item.getDictAsMap()) {
            if (!value.isIndirect() && value.isNull())
                continue;
            append_name(out, key);
            out += ' ';
            prepare(out, value, depth + 1);
            out += ' ';
        }
        out += ">>";
        break;
    default:
        out += "null";
        break;
    }
}

// prepare() for a value read from the source's bytes.
void prepare(std::string& out, const RawTree& tree, const RawNode& item, int depth) {
    using Type = RawNode::Type;
    if (item.type == Type::Reference) {
        append_prepared_reference(out, item.og);
        return;
    }
    if (depth > max_depth) {
        out += "null";
        return;
    }
    switch (item.type) {
    case Type::Boolean:
    case Type::Real:
    case Type::Null:
        out += tree.token(item);
        break;
    case Type::Integer:
        append_signed(out, item.integer);
        break;
    case Type::Name:
        append_name(out, std::string(tree.token(item)));
        break;
    case Type::String:
        append_prepared_string(out, tree.string(item).value_or(std::string()));
        break;
    case Type::Array:
        out += '[';
        for (uint32_t i = item.first; i != 0; i = tree.nodes[i].next) {
            if (i != item.first)
                out += ' ';
            prepare(out, tree, tree.nodes[i], depth + 1);
        }
        out += ']';
        break;
    case Type::Dictionary: {
        out += "<<";
        for (const auto& [key, value] : tree.entries(item)) {
            append_name(out, std::string(key));
            out += ' ';
            prepare(out, tree, *value, depth + 1);
            out += ' ';
        }
        out += ">>";
        break;
    }
    case Type::Reference:
        break;
    }
}

// A signature's /Contents is kept in the clear in an encrypted file.
bool is_signature(QPDFObjectHandle dict) {
    return dict.getKey("/Type").isNameAndEquals("/Sig") && dict.hasKey("/ByteRange");
}

// A place in an object's text that waits for the part's numbering: a
// reference, or (in an encrypted part) a string whose key is that of the
// object's new number. The text of a string is kept in the clear until then.
struct Fixup {
    enum class Kind : uint8_t { Reference, String };
    Kind kind;
    size_t at;       // in the arena
    size_t length;   // of the plain string; 0 for a reference
    uint32_t target; // the referenced object, by order of discovery
};

// An object's body as text (without its "N 0 obj" line), waiting for its
// number. Objects are numbered by order of discovery while the part is
// walked, and by order of source number when it is written.
struct Record {
    QPDFObjGen og; // in the source
    size_t begin = 0, end = 0;
    size_t fixups_begin = 0, fixups_end = 0;
    Handle stream; // uninitialized unless the object is a stream
    // A stream copied from the source's bytes: where its data lies there.
    bool raw_stream = false;
    uint64_t data_at = 0, data_length = 0;
    // Written from what qpdf read rather than from the source's bytes or
    // prepared text.
    bool through_qpdf = true;
};

class Serializer {
  public:
    Serializer(PartView& view, const std::function<bool()>& cancelled)
        : view_(view), cancelled_(cancelled) {
        if (view.model->encryption)
            crypt_.emplace(*view.model->encryption);
        else
            raw_ = view.raw;
    }

    size_t run(OutputSink& sink) {
        begin_object(QPDFObjGen());
        trailer_.begin = arena_.size();
        trailer_.fixups_begin = fixups_.size();
        dict_body(arena_, view_.trailer, 0, false);
        trailer_.end = arena_.size();
        trailer_.fixups_end = fixups_.size();
        for (size_t next = 0; next < records_.size(); ++next) {
            object(next);
            every_few_objects();
        }
        number_objects();
        check_cancelled();
        std::string header = "%PDF-" + view_.model->version + "\n";
        sink.write(header);
        std::vector<uint64_t> offsets;
        offsets.reserve(order_.size());
        std::string text, scratch;
        for (size_t i = 0; i < order_.size(); ++i) {
            Record& record = records_[order_[i]];
            const QPDFObjGen written(static_cast<int>(i + 1), 0);
            begin_object(record.og, written);
            offsets.push_back(sink.offset());
            text.clear();
            append_number(text, i + 1);
            text += " 0 obj\n";
            emit(record, text);
            sink.write(text);
            if (record.stream.isInitialized()) {
                stream_data(record.stream, sink, scratch);
                record.stream = Handle();
                check_cancelled();
            } else if (record.raw_stream) {
                sink.write("\nstream\n");
                raw_->copy(record.data_at, record.data_length, [&](const char* data, size_t size) {
                    sink.write(std::string_view(data, size));
                });
                sink.write("\nendstream");
                check_cancelled();
            }
            sink.write("\nendobj\n");
            every_few_objects();
        }
        std::string trailer;
        begin_object(QPDFObjGen());
        emit(trailer_, trailer);
        if (view_.model->xref_kind == XrefKind::Table)
            xref_table(sink, offsets, trailer);
        else
            xref_stream(sink, offsets, trailer);
        if (raw_)
            raw_->next_part();
        return order_.size();
    }

  private:
    // A few hundred objects take well under a millisecond, however large
    // the part.
    static constexpr unsigned objects_between_checks = 256;

    void check_cancelled() {
        if (cancelled_ && cancelled_())
            throw SaveCancelled();
    }
    void every_few_objects() {
        if (++since_check_ == objects_between_checks) {
            since_check_ = 0;
            check_cancelled();
        }
    }

    // The part numbers: 1, 2, 3 … in the order of the source numbers
    // (and generations), and the map back for the view.
    void number_objects() {
        order_.resize(records_.size());
        for (uint32_t i = 0; i < order_.size(); ++i)
            order_[i] = i;
        std::sort(order_.begin(), order_.end(),
                  [&](uint32_t a, uint32_t b) { return records_[a].og < records_[b].og; });
        number_.resize(records_.size());
        view_.numbering.assign(1, QPDFObjGen());
        view_.numbering.reserve(order_.size() + 1);
        view_.parsed.clear();
        for (uint32_t i = 0; i < order_.size(); ++i) {
            const Record& record = records_[order_[i]];
            number_[order_[i]] = i + 1;
            view_.numbering.push_back(record.og);
            if (record.through_qpdf)
                view_.parsed.push_back(record.og);
        }
    }

    // Appends the text of record with its references numbered and its
    // strings encrypted for the current object.
    void emit(const Record& record, std::string& out) {
        size_t at = record.begin;
        for (size_t i = record.fixups_begin; i < record.fixups_end; ++i) {
            const Fixup& fixup = fixups_[i];
            out.append(arena_, at, fixup.at - at);
            if (fixup.kind == Fixup::Kind::Reference) {
                append_number(out, number_[fixup.target]);
                out += " 0 R";
            } else {
                append_hex_string(
                    out, crypt_->string(std::string_view(arena_).substr(fixup.at, fixup.length)));
            }
            at = fixup.at + fixup.length;
        }
        out.append(arena_, at, record.end - at);
    }

    void reference(std::string& out, Handle& ref) { reference(out, ref.getObjGen(), &ref); }

    // A reference to og, through ref when the caller has a handle. Without
    // one, the object is looked up only when its replacement or role does
    // not decide whether the part writes it, so that references to the
    // elements written from the model leave no trace in the parse.
    void reference(std::string& out, QPDFObjGen og, Handle* ref) {
        const uint64_t key = object_key(og);
        auto keep = view_.included(key);
        if (!keep && raw_usable()) {
            if (auto object = raw_->read(og)) {
                keep = view_.included(*object, key);
                if (*keep)
                    copies_.emplace(key, std::move(*object));
            }
        }
        Handle looked_up;
        if (!keep) {
            if (!ref) {
                looked_up = view_.qpdf->getObject(og);
                ref = &looked_up;
            }
            keep = view_.included(*ref, key);
        }
        if (!*keep) {
            out += "null";
            return;
        }
        auto [found, added] = queued_.try_emplace(key, static_cast<uint32_t>(records_.size()));
        if (added) {
            Record record;
            record.og = og;
            records_.push_back(record);
            handles_.push_back(ref ? *ref : Handle());
        }
        fixups_.push_back(Fixup{Fixup::Kind::Reference, out.size(), 0, found->second});
    }

    void value(std::string& out, Handle item, int depth, bool clear = false) {
        if (item.isIndirect())
            reference(out, item);
        else
            content(out, item, depth, clear);
    }

    // Strings and streams written from now on belong to the source object
    // og, under the part's number written (which keys their encryption).
    void begin_object(QPDFObjGen og, QPDFObjGen written = QPDFObjGen()) {
        if (crypt_)
            crypt_->begin_object(og, written);
    }

    // Writes a direct value, or the body of an indirect one; clear: a
    // string that stays unencrypted.
    void content(std::string& out, Handle item, int depth, bool clear = false) {
        if (depth > max_depth) {
            out += "null";
            return;
        }
        if (append_plain_value(out, item))
            return;
        switch (item.getTypeCode()) {
        case ::ot_string:
            if (crypt_ && crypt_->strings() && !clear) {
                const std::string& plain = item.getStringValue();
                fixups_.push_back(Fixup{Fixup::Kind::String, out.size(), plain.size(), 0});
                out += plain;
            } else if (clear) {
                append_hex_string(out, item.getStringValue());
            } else {
                append_string(out, item.getStringValue());
            }
            break;
        case ::ot_array:
            append_array(out, item, [&](Handle kid) { value(out, kid, depth + 1); });
            break;
        case ::ot_dictionary:
            dict_body(out, item, depth + 1, false);
            out += ">>";
            break;
        default:
            out += "null";
            break;
        }
    }

    // Writes "<<" and the entries, without the closing ">>" so that callers
    // can add entries of their own. A stream dictionary loses /Length (the
    // writer sets it).
    void dict_body(std::string& out, Handle dict, int depth, bool stream) {
        out += "<<";
        auto items = dict.getDictAsMap();
        if (stream)
            items.erase("/Length");
        bool signature = crypt_ && items.count("/Contents") && is_signature(dict);
        for (auto& [key, item] : items) {
            if (!item.isIndirect() && item.isNull())
                continue;
            append_name(out, key);
            out += ' ';
            value(out, item, depth, signature && key == "/Contents");
            out += ' ';
        }
    }

    // Copies prepared text, numbering its references and writing its
    // strings as content() does.
    void emit_prepared(std::string& out, std::string_view text) {
        size_t at = 0;
        while (at < text.size()) {
            size_t mark = at;
            while (mark < text.size() && text[mark] != prepared_reference &&
                   text[mark] != prepared_string)
                ++mark;
            out.append(text, at, mark - at);
            if (mark == text.size())
                break;
            if (text[mark] == prepared_reference) {
                QPDFObjGen og(static_cast<int>(read_raw32(text.data() + mark + 1)),
                              static_cast<int>(read_raw32(text.data() + mark + 5)));
                reference(out, og, nullptr);
                at = mark + 9;
            } else {
                const size_t size = read_raw32(text.data() + mark + 1);
                std::string_view plain = text.substr(mark + 5, size);
                if (crypt_ && crypt_->strings()) {
                    fixups_.push_back(Fixup{Fixup::Kind::String, out.size(), plain.size(), 0});
                    out += plain;
                } else {
                    append_string(out, plain);
                }
                at = mark + 5 + size;
            }
        }
    }

    // Notes where the index-th object's text and fixups lie, once written
    // into the arena from begin and fixups_begin.
    Record& written(size_t index, size_t begin, size_t fixups_begin) {
        // records_ may have grown meanwhile.
        Record& done = records_[index];
        done.begin = begin;
        done.end = arena_.size();
        done.fixups_begin = fixups_begin;
        done.fixups_end = fixups_.size();
        return done;
    }

    // Copies are taken while qpdf has not warned: its repairs can move
    // objects away from the offsets read at the start.
    bool raw_usable() const { return raw_ && !view_.qpdf->anyWarnings(); }

    // Writes an object copied from the source into the arena, its
    // references numbered for the part; true when it was a copy.
    bool copied_object(size_t index) {
        const QPDFObjGen og = records_[index].og;
        const uint64_t key = object_key(og);
        if (!raw_usable() || view_.overrides.count(key))
            return false;
        std::optional<RawObject> object;
        if (auto peeked = copies_.find(key); peeked != copies_.end()) {
            object = std::move(peeked->second);
            copies_.erase(peeked);
        } else {
            object = raw_->read(og);
        }
        if (!object)
            return false;
        const size_t begin = arena_.size();
        const size_t fixups_begin = fixups_.size();
        size_t at = 0;
        for (size_t i = 0; i < object->references.size(); ++i) {
            const RawReference& ref = object->references[i];
            arena_.append(object->text, at, ref.at - at);
            if (i == object->length_reference)
                append_number(arena_, object->data_length);
            else
                reference(arena_, ref.og, nullptr);
            at = ref.at + ref.length;
        }
        arena_.append(object->text, at);
        Record& done = written(index, begin, fixups_begin);
        done.through_qpdf = false;
        done.raw_stream = object->kind == RawObject::Kind::Stream;
        done.data_at = object->data_at;
        done.data_length = object->data_length;
        return true;
    }

    // Writes the body of the index-th object found into the arena. The
    // handle is let go: the record keeps the stream's alone.
    void object(size_t index) {
        Handle ref = std::move(handles_[index]);
        Record& record = records_[index];
        const QPDFObjGen og = record.og;
        begin_object(og, og);
        const size_t begin = arena_.size();
        const size_t fixups_begin = fixups_.size();
        if (auto prepared = view_.prepared.find(object_key(og)); prepared != view_.prepared.end()) {
            emit_prepared(arena_, prepared->second);
            written(index, begin, fixups_begin).through_qpdf = false;
            return;
        }
        if (copied_object(index))
            return;
        if (!ref.isInitialized())
            ref = view_.qpdf->getObject(og);
        auto body = view_.body(ref);
        Handle stream;
        if (body.isStream()) {
            dict_body(arena_, body.getDict(), 0, true);
            stream = body;
        } else {
            content(arena_, body, 0);
        }
        written(index, begin, fixups_begin).stream = stream;
    }

    void stream_data(Handle stream, OutputSink& sink, std::string& scratch) {
        scratch.clear();
        StringPipeline pipe(scratch);
        bool filtered = false;
        if (!stream.pipeStreamData(&pipe, &filtered, 0, qpdf_dl_none, true, false))
            throw std::runtime_error("unreadable stream " + stream.unparse());
        if (crypt_)
            scratch = crypt_->stream(std::move(scratch), stream.getDict());
        std::string head = "/Length ";
        append_number(head, scratch.size());
        head += ">>\nstream\n";
        sink.write(head);
        sink.write(scratch);
        sink.write("\nendstream");
    }

    // One subsection from object 0, the head of an empty free list.
    static void xref_table(OutputSink& sink, const std::vector<uint64_t>& offsets,
                           const std::string& trailer) {
        const uint64_t start = sink.offset();
        std::string out = "xref\n0 ";
        append_number(out, offsets.size() + 1);
        out += "\n0000000000 65535 f \n";
        for (uint64_t offset : offsets) {
            append_padded(out, offset, 10);
            out += " 00000 n \n";
        }
        out += "trailer\n";
        out += trailer;
        out += "/Size ";
        append_number(out, offsets.size() + 1);
        out += ">>\nstartxref\n";
        append_number(out, start);
        out += "\n%%EOF";
        sink.write(out);
    }

    // The stream is the object numbered one above the part's last.
    static void xref_stream(OutputSink& sink, const std::vector<uint64_t>& offsets,
                            const std::string& trailer) {
        const uint64_t start = sink.offset();
        const uint64_t number = offsets.size() + 1;
        int width = 1;
        while (width < 8 && (start >> (8 * width)) != 0)
            ++width;
        std::string data;
        data.reserve((number + 1) * (3 + width));
        auto row = [&](int type, uint64_t field, int generation) {
            data += static_cast<char>(type);
            for (int b = width - 1; b >= 0; --b)
                data += static_cast<char>((field >> (8 * b)) & 0xff);
            data += static_cast<char>((generation >> 8) & 0xff);
            data += static_cast<char>(generation & 0xff);
        };
        row(0, 0, 65535);
        for (uint64_t offset : offsets)
            row(1, offset, 0);
        row(1, start, 0);
        std::string out;
        append_number(out, number);
        out += " 0 obj\n";
        out += trailer;
        out += "/Type /XRef /Size ";
        append_number(out, number + 1);
        out += " /W [1 ";
        append_number(out, uint64_t(width));
        out += " 2] /Index [0 ";
        append_number(out, number + 1);
        out += "] /Length ";
        append_number(out, data.size());
        out += ">>\nstream\n";
        out += data;
        out += "\nendstream\nendobj\nstartxref\n";
        append_number(out, start);
        out += "\n%%EOF";
        sink.write(out);
    }

    PartView& view_;
    const std::function<bool()>& cancelled_;
    unsigned since_check_ = 0;
    std::optional<PartCrypt> crypt_;
    RawObjects* raw_ = nullptr; // null for an encrypted part
    // Objects read from the source's bytes to decide whether the part
    // keeps them, until they are written.
    std::unordered_map<uint64_t, RawObject> copies_;
    std::string arena_;
    std::vector<Fixup> fixups_;
    Record trailer_;
    std::vector<Record> records_;                   // by order of discovery
    std::vector<Handle> handles_;                   // of records_, until written into the arena
    std::unordered_map<uint64_t, uint32_t> queued_; // object_key -> discovery index
    std::vector<uint32_t> order_;                   // discovery indexes by source number
    std::vector<uint32_t> number_;                  // part number by discovery index
};

} // namespace

void append_prepared(std::string& out, QPDFObjectHandle value) {
    prepare(out, value, 1);
}

void append_prepared_entry(std::string& out, const std::string& key, QPDFObjectHandle value) {
    append_name(out, key);
    out += ' ';
    prepare(out, value, 1);
    out += ' ';
}

void append_prepared_reference(std::string& out, QPDFObjGen og) {
    out += prepared_reference;
    append_raw32(out, static_cast<uint32_t>(og.getObj()));
    append_raw32(out, static_cast<uint32_t>(og.getGen()));
}

void append_prepared_string(std::string& out, std::string_view bytes) {
    out += prepared_string;
    append_raw32(out, static_cast<uint32_t>(bytes.size()));
    out += bytes;
}

std::string prepared_as_text(std::string_view prepared) {
    std::string text;
    size_t at = 0;
    while (at < prepared.size()) {
        const char mark = prepared[at];
        if (mark == prepared_reference) {
            append_number(text, read_raw32(prepared.data() + at + 1));
            text += ' ';
            append_number(text, read_raw32(prepared.data() + at + 5));
            text += " R";
            at += 9;
        } else if (mark == prepared_string) {
            const size_t size = read_raw32(prepared.data() + at + 1);
            append_hex_string(text, prepared.substr(at + 5, size));
            at += 5 + size;
        } else {
            text += mark;
            ++at;
        }
    }
    return text;
}

void append_prepared(std::string& out, const RawTree& tree, const RawNode& value) {
    prepare(out, tree, value, 1);
}

void append_prepared_entry(std::string& out, std::string_view key, const RawTree& tree,
                           const RawNode& value) {
    append_name(out, std::string(key));
    out += ' ';
    prepare(out, tree, value, 1);
    out += ' ';
}

size_t save_part(PartView& view, OutputSink& sink, const std::function<bool()>& cancelled) {
    return Serializer(view, cancelled).run(sink);
}

} // namespace vellix
