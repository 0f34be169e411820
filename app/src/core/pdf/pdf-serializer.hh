// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// Saving a part view as a complete PDF file: the source's header version,
// the kept objects numbered 1, 2, 3 … in the order of their source numbers
// (generation 0, every reference rewritten), and a cross-reference section
// of the source's kind that lists exactly them.
#pragma once

#include "part-view.hh"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vellix {

// Where the file goes. write() may fail silently; the caller checks after
// the save. offset() counts every byte handed to write().
class OutputSink {
  public:
    virtual ~OutputSink() = default;
    void write(std::string_view bytes) {
        written_ += bytes.size();
        put(bytes.data(), bytes.size());
    }
    uint64_t offset() const { return written_; }

  protected:
    virtual void put(const char* data, size_t size) = 0;

  private:
    uint64_t written_ = 0;
};

class StringSink : public OutputSink {
  public:
    std::string bytes;

  protected:
    void put(const char* data, size_t size) override { bytes.append(data, size); }
};

// Prepared text: a direct value written the way save_part writes it, made
// once (for the structure elements a model keeps) and copied into every
// part that writes it. A reference is kept as byte 0 and the object and
// generation numbers (4 bytes each), a string as byte 1, its length (4
// bytes) and its bytes: each part numbers the one and may encrypt the
// other. Such bytes appear nowhere else in it. Values nested deeper than
// save_part writes become null.
void append_prepared(std::string& out, QPDFObjectHandle value);
// A dictionary entry in prepared text: its key, its value and a space.
void append_prepared_entry(std::string& out, const std::string& key, QPDFObjectHandle value);
// A reference, and a string's bytes, in prepared text.
void append_prepared_reference(std::string& out, QPDFObjGen og);
void append_prepared_string(std::string& out, std::string_view bytes);
// Prepared text as PDF text for qpdf to parse: references as references,
// strings in hex.
std::string prepared_as_text(std::string_view prepared);
// The same for a value of a tree read from the source's bytes, which must
// be plain (RawTree::plain): the text is the one qpdf's reading gives.
void append_prepared(std::string& out, const RawTree& tree, const RawNode& value);
void append_prepared_entry(std::string& out, std::string_view key, const RawTree& tree,
                           const RawNode& value);

// Writes the part and returns the number of objects written; fills
// view.numbering with the map from part numbers to source numbers. Throws
// std::runtime_error when a stream of the source cannot be read, and
// SaveCancelled when cancelled (asked every few hundred objects and after
// every stream) returns true; the sink then holds an incomplete file.
size_t save_part(PartView& view, OutputSink& sink, const std::function<bool()>& cancelled = {});

} // namespace vellix
