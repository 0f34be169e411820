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
#include <unordered_set>

namespace vellix {

namespace {

using Handle = QPDFObjectHandle;

// Direct objects come from qpdf's parser, which already refuses deeper
// nesting; this only keeps the writer's own recursion bounded.
constexpr int max_depth = 600;

// A source whose every object number is plausible for its length has none
// above a third of it; a new cross-reference stream numbered one above the
// highest, and the rounding up, need at most this many bytes more.
constexpr uint64_t max_plausible_excess = 6;

// Free entries between kept objects are listed when the gap is at most this
// long; longer gaps start a new subsection.
constexpr uint64_t max_listed_gap = 8;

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

// A signature's /Contents is kept in the clear in an encrypted file.
bool is_signature(QPDFObjectHandle dict) {
    return dict.getKey("/Type").isNameAndEquals("/Sig") && dict.hasKey("/ByteRange");
}

struct Record {
    QPDFObjGen og;
    size_t begin;
    size_t end;
    Handle stream; // null unless the object is a stream
};

struct XrefEntry {
    uint64_t number;
    bool used;
    uint64_t field; // offset, or next free object number
    uint32_t generation;
};

class Serializer {
  public:
    Serializer(PartView& view, const std::function<bool()>& cancelled)
        : view_(view), cancelled_(cancelled) {
        if (view.model->encryption)
            crypt_.emplace(*view.model->encryption);
    }

    size_t run(OutputSink& sink) {
        std::string trailer;
        begin_object(QPDFObjGen());
        dict_body(trailer, view_.trailer, 0, false);
        while (!pending_.empty()) {
            auto ref = pending_.back();
            pending_.pop_back();
            object(ref);
            every_few_objects();
        }
        std::sort(records_.begin(), records_.end(),
                  [](const Record& a, const Record& b) { return a.og < b.og; });
        // A cross-reference section lists one generation per number: where
        // a damaged source has two, the later one is the object in use.
        auto kept =
            std::unique(records_.rbegin(), records_.rend(), [](const Record& a, const Record& b) {
                return a.og.getObj() == b.og.getObj();
            });
        records_.erase(records_.begin(), kept.base());
        check_cancelled();
        std::string header = "%PDF-" + view_.model->version + "\n";
        sink.write(header);
        std::vector<XrefEntry> entries;
        entries.reserve(records_.size() + 1);
        std::string scratch;
        for (auto& record : records_) {
            begin_object(record.og);
            entries.push_back(XrefEntry{uint64_t(record.og.getObj()), true, sink.offset(),
                                        uint32_t(record.og.getGen())});
            sink.write(std::string_view(arena_).substr(record.begin, record.end - record.begin));
            if (!record.stream.isNull()) {
                stream_data(record.stream, sink, scratch);
                check_cancelled();
            }
            sink.write("\nendobj\n");
            every_few_objects();
        }
        if (view_.model->xref_kind == XrefKind::Table)
            xref_table(sink, entries, trailer);
        else
            xref_stream(sink, entries, trailer);
        return records_.size();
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

    void reference(std::string& out, Handle& ref) {
        const QPDFObjGen og = ref.getObjGen();
        const uint64_t key = object_key(og);
        if (!view_.included(ref, key)) {
            out += "null";
            return;
        }
        if (queued_.insert(key).second)
            pending_.push_back(ref);
        append_number(out, uint64_t(og.getObj()));
        out += ' ';
        append_number(out, uint64_t(og.getGen()));
        out += " R";
    }

    void value(std::string& out, Handle item, int depth, bool clear = false) {
        if (item.isIndirect())
            reference(out, item);
        else
            content(out, item, depth, clear);
    }

    void begin_object(QPDFObjGen og) {
        if (crypt_)
            crypt_->begin_object(og);
    }

    // Writes a direct value, or the body of an indirect one; clear: a
    // string that stays unencrypted.
    void content(std::string& out, Handle item, int depth, bool clear = false) {
        if (depth > max_depth) {
            out += "null";
            return;
        }
        switch (item.getTypeCode()) {
        case ::ot_boolean:
            out += item.getBoolValue() ? "true" : "false";
            break;
        case ::ot_integer:
            append_signed(out, item.getIntValue());
            break;
        case ::ot_real:
            out += item.getRealValue();
            break;
        case ::ot_string:
            if (crypt_ && crypt_->strings() && !clear)
                append_hex_string(out, crypt_->string(item.getStringValue()));
            else if (clear)
                append_hex_string(out, item.getStringValue());
            else
                append_string(out, item.getStringValue());
            break;
        case ::ot_name:
            append_name(out, item.getName());
            break;
        case ::ot_array: {
            out += '[';
            int count = item.getArrayNItems();
            for (int i = 0; i < count; ++i) {
                if (i)
                    out += ' ';
                value(out, item.getArrayItem(i), depth + 1);
            }
            out += ']';
            break;
        }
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

    void object(Handle ref) {
        Record record{ref.getObjGen(), arena_.size(), 0, Handle::newNull()};
        append_number(arena_, uint64_t(record.og.getObj()));
        arena_ += ' ';
        append_number(arena_, uint64_t(record.og.getGen()));
        arena_ += " obj\n";
        auto body = view_.body(ref);
        begin_object(record.og);
        if (body.isStream()) {
            dict_body(arena_, body.getDict(), 0, true);
            record.stream = body;
        } else {
            content(arena_, body, 0);
        }
        record.end = arena_.size();
        records_.push_back(record);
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

    // Lists the kept objects, object 0 at the head of the free list, and the
    // free numbers of short gaps.
    static std::vector<XrefEntry> with_free_entries(const std::vector<XrefEntry>& used) {
        std::vector<XrefEntry> all{XrefEntry{0, false, 0, 65535}};
        for (const auto& entry : used) {
            uint64_t previous = all.back().number;
            if (entry.number <= previous)
                continue;
            if (entry.number - previous - 1 <= max_listed_gap)
                for (uint64_t n = previous + 1; n < entry.number; ++n)
                    all.push_back(XrefEntry{n, false, 0, 0});
            all.push_back(entry);
        }
        XrefEntry* last_free = &all.front();
        for (auto& entry : all) {
            if (entry.used || entry.number == 0)
                continue;
            last_free->field = entry.number;
            last_free = &entry;
        }
        return all;
    }

    template <typename Row> static void subsections(const std::vector<XrefEntry>& all, Row row) {
        size_t start = 0;
        for (size_t i = 1; i <= all.size(); ++i)
            if (i == all.size() || all[i].number != all[i - 1].number + 1) {
                row(start, i);
                start = i;
            }
    }

    // Readers guard against forged cross-references by ignoring object
    // numbers no file of that length could list (qpdf from version 12 drops
    // every number above a third of the file's length), which would drop the
    // catalog of a small part of a large source and leave it unreadable.
    // Where the cross-reference section would end the file short of three
    // bytes per object number, a comment before it makes up the difference.
    // A source that passes that test itself never needs more than its own
    // length; one that does not gets no more, so a few bytes naming a huge
    // object number cannot make a part of gigabytes.
    template <typename Section>
    void finish(OutputSink& sink, uint64_t highest_number, Section section) const {
        uint64_t start = sink.offset();
        std::string out = section(start);
        const uint64_t least_length =
            std::min(3 * (highest_number + 1), view_.model->length + max_plausible_excess);
        if (start + out.size() < least_length) {
            pad(sink, least_length - start - out.size());
            start = sink.offset();
            // Only the offsets in it grow, so the file stays long enough.
            out = section(start);
        }
        sink.write(out);
    }

    // Comment lines of 80 bytes, handed over a block of 100 lines at a time.
    static void pad(OutputSink& sink, uint64_t length) {
        constexpr size_t line = 80;
        static const std::string block = [] {
            std::string comment(line, ' ');
            comment.front() = '%';
            comment.back() = '\n';
            std::string lines;
            for (int i = 0; i < 100; ++i)
                lines += comment;
            return lines;
        }();
        for (; length >= block.size(); length -= block.size())
            sink.write(block);
        const uint64_t whole_lines = length - length % line;
        sink.write(std::string_view(block).substr(0, whole_lines));
        length -= whole_lines;
        // The last line ends like every other, so the section after it
        // starts on a line of its own.
        if (length == 1)
            sink.write("\n");
        else if (length > 1)
            sink.write("%" + std::string(length - 2, ' ') + "\n");
    }

    void xref_table(OutputSink& sink, const std::vector<XrefEntry>& used,
                    const std::string& trailer) const {
        const auto all = with_free_entries(used);
        finish(sink, all.back().number, [&](uint64_t start) {
            std::string out = "xref\n";
            subsections(all, [&](size_t begin, size_t end) {
                append_number(out, all[begin].number);
                out += ' ';
                append_number(out, end - begin);
                out += '\n';
                for (size_t i = begin; i < end; ++i) {
                    append_padded(out, all[i].field, 10);
                    out += ' ';
                    append_padded(out, all[i].generation, 5);
                    out += all[i].used ? " n \n" : " f \n";
                }
            });
            out += "trailer\n";
            out += trailer;
            out += "/Size ";
            append_number(out, all.back().number + 1);
            out += ">>\nstartxref\n";
            append_number(out, start);
            out += "\n%%EOF";
            return out;
        });
    }

    void xref_stream(OutputSink& sink, const std::vector<XrefEntry>& kept,
                     const std::string& trailer) const {
        const uint64_t number = (kept.empty() ? 0 : kept.back().number) + 1;
        finish(sink, number, [&](uint64_t start) {
            std::vector<XrefEntry> used = kept;
            used.push_back(XrefEntry{number, true, start, 0});
            const auto all = with_free_entries(used);
            uint64_t widest = 0;
            for (const auto& entry : all)
                widest = std::max(widest, entry.field);
            int width = 1;
            while (width < 8 && (widest >> (8 * width)) != 0)
                ++width;
            std::string data;
            std::string index;
            subsections(all, [&](size_t begin, size_t end) {
                if (!index.empty())
                    index += ' ';
                append_number(index, all[begin].number);
                index += ' ';
                append_number(index, end - begin);
                for (size_t i = begin; i < end; ++i) {
                    data += static_cast<char>(all[i].used ? 1 : 0);
                    for (int b = width - 1; b >= 0; --b)
                        data += static_cast<char>((all[i].field >> (8 * b)) & 0xff);
                    data += static_cast<char>((all[i].generation >> 8) & 0xff);
                    data += static_cast<char>(all[i].generation & 0xff);
                }
            });
            std::string out;
            append_number(out, number);
            out += " 0 obj\n";
            out += trailer;
            out += "/Type /XRef /Size ";
            append_number(out, number + 1);
            out += " /W [1 ";
            append_number(out, uint64_t(width));
            out += " 2] /Index [";
            out += index;
            out += "] /Length ";
            append_number(out, data.size());
            out += ">>\nstream\n";
            out += data;
            out += "\nendstream\nendobj\nstartxref\n";
            append_number(out, start);
            out += "\n%%EOF";
            return out;
        });
    }

    PartView& view_;
    const std::function<bool()>& cancelled_;
    unsigned since_check_ = 0;
    std::optional<PartCrypt> crypt_;
    std::string arena_;
    std::vector<Record> records_;
    std::vector<Handle> pending_;
    std::unordered_set<uint64_t> queued_;
};

} // namespace

size_t save_part(PartView& view, OutputSink& sink, const std::function<bool()>& cancelled) {
    return Serializer(view, cancelled).run(sink);
}

} // namespace vellix
