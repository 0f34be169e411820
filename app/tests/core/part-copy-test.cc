// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// Objects copied from the source's bytes: which ones the reader takes, what
// it makes of them, and parts that hold the same objects whether their
// objects were copied or read through qpdf.
#include "part-test-pdf.hh"

#include "part-view.hh"
#include "pdf-serializer.hh"
#include "raw-object.hh"
#include "source-loader.hh"
#include "struct-tree.hh"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace part_test;

// What a reader of the source was asked for.
struct ReadCounts {
    // Counts each call to the read callback, one per window of the source the reader asks for.
    int calls = 0;
    // Sums the lengths asked for, not the bytes returned; near the end of the file
    // std::string::copy returns fewer than asked.
    uint64_t bytes = 0;
};

// Keeps the file bytes, the qpdf reading them, and a RawObjects over the same bytes together. The
// callback counts are shared with the reader's callback, so a test can watch reads made after
// parse returns.
struct Parsed {
    // Held by pointer, so the reference RawObjects keeps to it stays valid when Parsed is returned
    // by value.
    std::unique_ptr<QPDF> qpdf;
    std::string bytes;
    std::unique_ptr<vellix::RawObjects> raw;
    // Shared with the callback's capture, so the counts outlive either owner.
    std::shared_ptr<ReadCounts> counts = std::make_shared<ReadCounts>();
};

// The objects as a file, with a catalog and page tree around them.
Parsed parse(std::map<int, std::string> objects) {
    // Overwrites any caller entry for objects 1 and 20, so test bodies must use other numbers. The
    // catalog points to an empty page tree, which is enough for qpdf to open the file.
    objects[1] = "<< /Type /Catalog /Pages 20 0 R >>";
    objects[20] = "<< /Type /Pages /Kids [] /Count 0 >>";
    Parsed parsed;
    parsed.bytes = raw_pdf(objects);
    parsed.qpdf = std::make_unique<QPDF>();
    // Many bodies passed in are malformed on purpose, and qpdf's warnings about them would only
    // add noise.
    parsed.qpdf->setSuppressWarnings(true);
    // qpdf reads the same bytes the reader later copies from, so both see one file.
    parsed.qpdf->processMemoryFile("copy test", parsed.bytes.data(), parsed.bytes.size());
    const std::string* bytes = &parsed.bytes;
    // RawObjects is given the qpdf, the file size, and a callback that fills buffer with up to
    // length bytes from offset and returns how many it copied.
    parsed.raw = std::make_unique<vellix::RawObjects>(
        *parsed.qpdf, bytes->size(),
        [bytes, counts = parsed.counts](uint64_t offset, char* buffer, size_t length) {
            ++counts->calls;
            counts->bytes += length;
            // std::string::copy stops at the end of the string and returns the count actually
            // copied.
            return bytes->copy(buffer, length, size_t(offset));
        });
    return parsed;
}

// Returns the object numbers of the recorded references, in order. It also checks that the span
// each reference gives (at, length) in the normalised text reads "N 0 R".
std::vector<int> numbers(const vellix::RawObject& object) {
    std::vector<int> out;
    for (const auto& ref : object.references) {
        out.push_back(ref.og.getObj());
        EXPECT_EQ(object.text.substr(ref.at, ref.length), std::to_string(ref.og.getObj()) + " 0 R");
    }
    return out;
}

// Object 2 holds each body and object 3 holds the integer 7, a target for the references. read
// returns an object when the reader handles the body itself and nothing when the body is left to
// qpdf.
TEST(RawCopy, ReadsPlainObjectsAndLeavesTheRestToQpdf) {
    using Kind = vellix::RawObject::Kind;
    struct Case {
        const char* name;
        std::string body; // of object 2
        bool read;
        std::string text = ""; // expected when not empty
        std::vector<int> references = {};
        Kind kind = Kind::Dictionary;
    };
    // Two thousand six-byte references make a 12002-byte array, larger than the reader's first
    // window.
    const std::string big = "[" + [] {
        std::string refs;
        for (int i = 0; i < 2000; ++i)
            refs += "3 0 R ";
        return refs;
    }() + "]";
    // As the expected texts show, the reader puts "<<" right before the first key and single
    // spaces between tokens, and drops comments. "4 0 R" inside a string and after "%" is not a
    // reference, so the first case yields {3, 3, 5, 6}. Nesting 300 deep is read; 401 deep is
    // refused.
    const Case cases[] = {
        {"references, not inside strings or comments",
         "<< /A 3 0 R /B [3 0 R (4 0 R \\) 5 0 R) <34> /N%4 0 R\n 5 0 R] /C << /D 6 0 R >> >>",
         true,
         "<</A 3 0 R /B [3 0 R (4 0 R \\) 5 0 R) <34> /N 5 0 R] /C <</D 6 0 R >> >>",
         {3, 3, 5, 6}},
        {"white space between tokens made single",
         "<<\n   /A\t[ 1   2 ]\r\n>>",
         true,
         "<</A [1 2] >>",
         {}},
        {"an escaped name as a value stays as written",
         "<< /A /B#20C >>",
         true,
         "<</A /B#20C >>",
         {}},
        {"an object larger than the first window", big, true, "", std::vector<int>(2000, 3),
         Kind::Plain},
        {"a dictionary's indirect /Length stays a reference",
         "<< /Length 3 0 R >>",
         true,
         "<</Length 3 0 R >>",
         {3}},
        {"a null object", "null", true, "null", {}, Kind::Null},
        {"a number", "42", true, "42", {}, Kind::Plain},
        {"nested 300 deep",
         std::string(300, '[') + std::string(300, ']'),
         true,
         "",
         {},
         Kind::Plain},
        {"nested past the limit", std::string(401, '[') + std::string(401, ']'), false},
        {"a key twice", "<< /A 1 /A 2 >>", false},
        {"an escaped key", "<< /A#42 1 >>", false},
        {"a key that is not a name", "<< 1 2 >>", false},
        {"a key without a value", "<< /A >>", false},
        {"an unknown keyword", "<< /A foo >>", false},
        {"object number 0", "[0 0 R]", false},
        {"a signed object number", "[-3 0 R]", false},
        {"a reference as the whole object", "3 0 R", false},
        {"something after the value", "<< /A 1 >> 5", false},
        {"no value at all", "", false},
        {"a hex string with a stray byte", "<4G>", false},
        {"a closing parenthesis alone", "[)]", false},
        {"a brace", "{ 1 }", false},
        {"an integer too long to hold", "123456789012345678901234", false},
        {"/Type behind a reference", "<< /Type 3 0 R >>", false},
        {"/Linearized behind a reference", "<< /Linearized 3 0 R >>", false},
        {"a string that never ends", "(abc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse({{2, c.body}, {3, "7"}});
        auto object = parsed.raw->read(QPDFObjGen(2, 0));
        // An ASSERT ends the whole test, so a mismatch here also stops the cases after it.
        ASSERT_EQ(object.has_value(), c.read);
        if (!object)
            continue;
        EXPECT_EQ(object->kind, c.kind);
        // An empty expected text means only kind and references are checked, as for the long
        // generated bodies.
        if (!c.text.empty()) {
            EXPECT_EQ(object->text, c.text);
        }
        EXPECT_EQ(numbers(*object), c.references);
        // None of these bodies is a stream, so no case sets length_reference, even one whose
        // /Length is indirect.
        EXPECT_FALSE(object->length_reference);
    }
}

// read records /Type only when its value is a name (/Type 5 gives none). It sets linearized for
// /Linearized 1 but not for /Linearized null.
TEST(RawCopy, WhatDecidesWhetherAPartKeepsAnObject) {
    auto parsed = parse({{2, "<< /Type /StructElem /S /P >>"},
                         {3, "<< /Linearized 1 /L 100 >>"},
                         {4, "<< /Linearized null >>"},
                         {5, "<< /Type 5 >>"}});
    auto elem = parsed.raw->read(QPDFObjGen(2, 0));
    ASSERT_TRUE(elem);
    EXPECT_EQ(elem->type, "StructElem");
    auto linearized = parsed.raw->read(QPDFObjGen(3, 0));
    ASSERT_TRUE(linearized);
    EXPECT_TRUE(linearized->linearized);
    EXPECT_FALSE(linearized->type);
    auto null_entry = parsed.raw->read(QPDFObjGen(4, 0));
    ASSERT_TRUE(null_entry);
    EXPECT_FALSE(null_entry->linearized);
    auto numbered = parsed.raw->read(QPDFObjGen(5, 0));
    ASSERT_TRUE(numbered);
    EXPECT_FALSE(numbered->type);
    // Not in the cross-reference table, or under another generation.
    EXPECT_FALSE(parsed.raw->read(QPDFObjGen(9, 0)));
    EXPECT_FALSE(parsed.raw->read(QPDFObjGen(2, 1)));
}

// A stream is read from the bytes only when its /Length, direct or held in an integer object, ends
// the data just before an optional end-of-line and endstream. After the keyword stream, only LF or
// CRLF is accepted; a lone CR is refused.
TEST(RawCopy, StreamsEndWhereTheirLengthSays) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<uint64_t> length; // none: left to qpdf
        bool indirect = false;
    };
    const Case cases[] = {
        {"direct length", "<< /Length 5 >>\nstream\nhello\nendstream", 5},
        {"indirect length", "<< /Length 3 0 R >>\nstream\nhello\nendstream", 5, true},
        {"carriage return and line feed", "<< /Length 5 >>\nstream\r\nhello\r\nendstream", 5},
        {"data ends exactly before endstream", "<< /Length 5 >>\nstream\nhelloendstream", 5},
        {"length too short", "<< /Length 3 >>\nstream\nhello\nendstream", std::nullopt},
        {"length too long", "<< /Length 9 >>\nstream\nhello\nendstream", std::nullopt},
        {"length past the end of the file", "<< /Length 99999999 >>\nstream\nhello\nendstream",
         std::nullopt},
        {"negative length", "<< /Length -5 >>\nstream\nhello\nendstream", std::nullopt},
        {"no length", "<< >>\nstream\nhello\nendstream", std::nullopt},
        {"length held by a string object", "<< /Length 4 0 R >>\nstream\nhello\nendstream",
         std::nullopt},
        {"length in a missing object", "<< /Length 9 0 R >>\nstream\nhello\nendstream",
         std::nullopt},
        {"a carriage return alone after the keyword", "<< /Length 5 >>\nstream\rhello\nendstream",
         std::nullopt},
        {"data where the keyword's line should end", "<< /Length 5 >>\nstream hello\nendstream",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Object 3 holds the integer 5 and object 4 the string (5), which is not accepted as a
        // length; object 9 is absent.
        auto parsed = parse({{2, c.body}, {3, "5"}, {4, "(5)"}});
        auto object = parsed.raw->read(QPDFObjGen(2, 0));
        ASSERT_EQ(object.has_value(), c.length.has_value());
        if (!object)
            continue;
        EXPECT_EQ(object->kind, vellix::RawObject::Kind::Stream);
        // Dereferencing is safe here: the ASSERT above made the presence of the result match
        // c.length.
        EXPECT_EQ(object->data_length, *c.length);
        std::string data;
        // copy may hand the range over in several chunks, so they are appended in the order
        // received.
        parsed.raw->copy(object->data_at, object->data_length,
                         [&](const char* bytes, size_t size) { data.append(bytes, size); });
        EXPECT_EQ(data, "hello");
        // length_reference is set only when /Length was a reference, which is the "indirect
        // length" case.
        EXPECT_EQ(object->length_reference.has_value(), c.indirect);
    }
}

// The length object and the end of the data lie beyond the bytes read
// ahead with the stream's dictionary.
TEST(RawCopy, StreamsReadWithTheirLengthAndEndFarAway) {
    // Object 3 adds a 100002-byte string to the file, and the data itself is 100000 bytes.
    const std::string data(100000, 'd');
    // Text after endstream must make read return nothing, while the plain tail must read.
    for (const char* tail : {"\nendstream", "\nendstream trailing"}) {
        SCOPED_TRACE(tail);
        auto parsed = parse({{2, "<< /Length 6 0 R >>\nstream\n" + data + tail},
                             {3, "(" + std::string(100000, 'f') + ")"},
                             {6, "100000"}});
        auto object = parsed.raw->read(QPDFObjGen(2, 0));
        ASSERT_EQ(object.has_value(), std::string(tail) == "\nendstream");
        if (!object)
            continue;
        EXPECT_EQ(object->data_length, data.size());
        std::string copied;
        parsed.raw->copy(object->data_at, object->data_length,
                         [&](const char* bytes, size_t size) { copied.append(bytes, size); });
        EXPECT_EQ(copied, data);
        // The large string object next to the stream still reads on its own.
        EXPECT_TRUE(parsed.raw->read(QPDFObjGen(3, 0)));
    }
}

// The first failed read asks for more than the object's 1 MiB. A second read and a tree call for
// the same object then ask for no bytes at all, so a failure is remembered.
TEST(RawCopy, AnObjectLeftToQpdfIsNotReadAgain) {
    // A string that never ends makes the reader try ever larger windows up
    // to the end of the file; every part naming the object would pay that.
    auto parsed = parse({{2, "(" + std::string(1 << 20, 'a')}});
    // A reference, so it shows the total after each later call.
    const uint64_t& read = parsed.counts->bytes;
    EXPECT_FALSE(parsed.raw->read(QPDFObjGen(2, 0)));
    EXPECT_GT(read, uint64_t(1) << 20);
    const uint64_t first = read;
    EXPECT_FALSE(parsed.raw->read(QPDFObjGen(2, 0)));
    EXPECT_FALSE(parsed.raw->tree(QPDFObjGen(2, 0)));
    EXPECT_EQ(read, first);
}

// Objects a part reads stay for the next part, so that objects parts share
// are read from the bytes once; one the part after did not read, or one
// over the budget, is read again.
TEST(RawCopy, PartsShareTheObjectsTheyRead) {
    // Fillers are 100002-byte strings placed between the small objects, so reading one moves the
    // read-ahead window away from objects 2 and 4. Object 6, about 9 MiB, is over what the reader
    // keeps.
    const std::string filler = "(" + std::string(100000, 'f') + ")";
    auto parsed = parse({{2, "<< /Shared true >>"},
                         {3, filler},
                         {4, "<< /Own true >>"},
                         {5, filler},
                         {6, "(" + std::string(9 << 20, 'a') + ")"},
                         {7, filler}});
    vellix::RawObjects& raw = *parsed.raw;
    const int& calls = parsed.counts->calls;
    // Returns how many callback calls one read made: zero means the object was served from what
    // the reader kept.
    auto reads = [&](int n) {
        const int before = calls;
        auto object = raw.read(QPDFObjGen(n, 0));
        EXPECT_TRUE(object) << n;
        if (object && n == 2) {
            EXPECT_EQ(object->text, "<</Shared true >>");
        }
        return calls - before;
    };
    // Nothing is kept until the parts begin.
    EXPECT_GT(reads(2), 0);
    EXPECT_GT(reads(4), 0);
    EXPECT_GT(reads(2), 0);
    // Reading a filler for the first time moves the bytes read ahead away
    // from the rest.
    int next_filler = 1;
    // Each call reads the next filler: 3, then 5, then 7.
    auto away = [&] { EXPECT_TRUE(raw.read(QPDFObjGen(next_filler += 2, 0))); };
    // From here the reader keeps the objects read in the current part.
    raw.keep_objects();
    away();
    EXPECT_GT(reads(2), 0);
    EXPECT_GT(reads(4), 0);
    EXPECT_GT(reads(6), 0);
    // Objects 2, 4 and 6 were read in this part. After next_part, 2 is served with no call, but 6
    // is read again because it is over the budget.
    raw.next_part();
    EXPECT_EQ(reads(2), 0);
    away();
    EXPECT_GT(reads(6), 0); // over the budget
    // This part read 2 and 6 but not 4, so 4 is dropped and must be read again, while 2 is still
    // kept.
    raw.next_part();        // the part just ended did not read 4
    EXPECT_EQ(reads(2), 0);
    away();
    EXPECT_GT(reads(4), 0);
}

// Object n of a part as qpdf reads it: its value, and a stream's data.
std::string resolved(QPDF& qpdf, int n) {
    // A stream is described by its resolved dictionary plus its raw data, so the comparison covers
    // stream bytes too.
    auto object = qpdf.getObjectByID(n, 0);
    if (!object.isStream())
        return object.unparseResolved();
    auto data = object.getRawStreamData();
    return object.getDict().unparseResolved() + " data " +
           std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// The same part is saved twice, once with qpdf alone and once with the byte reader. The numbering
// of objects and each written object, resolved, must match.
TEST(RawCopy, PartsHoldTheSameObjectsWhetherCopiedOrRead) {
    // A page whose resources reach every kind of object a part decides on
    // by reading it.
    const std::map<int, std::string> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 15 0 R] /Count 2 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
            "/Resources 6 0 R >>"},
        {4, "<< /Length 5 0 R >>\nstream\n0 0 m 10 10 l S\nendstream"},
        {5, "15"},
        {6, "<< /Null 7 0 R /Lin 8 0 R /XRef 9 0 R /Elem 10 0 R /Number 11 0 R /Other 12 0 R "
            "/Missing 40 0 R /Generation 11 1 R /NotAStream 13 0 R >>"},
        {7, "null"},
        {8, "<< /Linearized 1 /L 1000 >>"},
        {9, "<< /Type /XRef /Length 0 >>\nstream\n\nendstream"},
        {10, "<< /Type /StructElem /S /P /K 0 >>"},
        {11, "(eleven 3 0 R)"},
        {12, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Shared 6 0 R >>"},
        {13, "<< /Length 5 0 R /Oops (not a stream) >>"},
        {15, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
    };
    // std::get throws if loading gave anything other than a source.
    auto loaded = vellix::load_source(raw_pdf(objects));
    auto& source = *std::get<std::shared_ptr<vellix::LoadedSource>>(loaded);
    ASSERT_TRUE(vellix::raw_objects(source));
    std::vector<QPDFObjGen> numbering[2];
    std::string bytes[2];
    for (int copied = 0; copied < 2; ++copied) {
        auto view = vellix::make_part_view(*source.qpdf, source.model, 0, 0,
                                           copied ? vellix::raw_objects(source) : nullptr);
        vellix::StringSink sink;
        vellix::save_part(view, sink);
        numbering[copied] = view.numbering;
        bytes[copied] = sink.bytes;
        // Slot 0 of numbering is not an object, so there are size() - 1 objects. With the reader,
        // at least one of them is copied and not parsed, so parsed is strictly smaller.
        EXPECT_LE(view.parsed.size(), view.numbering.size() - 1);
        if (copied) {
            EXPECT_LT(view.parsed.size(), view.numbering.size() - 1);
        }
    }
    EXPECT_EQ(numbering[0], numbering[1]);
    QPDF read[2];
    for (int copied = 0; copied < 2; ++copied) {
        read[copied].processMemoryFile("part", bytes[copied].data(), bytes[copied].size());
        // Each written part must open in qpdf with no warnings.
        EXPECT_FALSE(read[copied].anyWarnings()) << copied;
    }
    // Starts at 1, since slot 0 of numbering holds no object.
    for (size_t n = 1; n < numbering[0].size(); ++n) {
        SCOPED_TRACE(numbering[0][n].unparse(' '));
        EXPECT_EQ(resolved(read[0], int(n)), resolved(read[1], int(n)));
    }
}

TEST(RawCopy, LinksLeaveThePartAliveOrInertAlikeFromTheBytes) {
    // Page 1 holds one link, page 2 is the only other page. A link into
    // page 2 loses its destination in a part of page 1; one into page 1,
    // to no page, or that is not a link keeps it. Some shapes only qpdf
    // reads (escapes, a missing object, a link given directly in the
    // page): the page then goes through qpdf, with the same result.
    struct Case {
        const char* annot;
        bool inert;              // no /Dest or /A in the part
        bool from_bytes;         // the page's links read without qpdf
        const char* direct = ""; // a link given directly in /Annots as well
    };
    const Case cases[] = {
        {"/Dest [4 0 R /Fit]", true, true},
        {"/Dest [3 0 R /XYZ 0 0 0]", false, true},
        {"/Dest (two)", true, true},
        {"/Dest (one)", false, true},
        {"/Dest <74776F>", true, true},
        {"/Dest /Two", true, true},
        {"/Dest /One", false, true},
        {"/Dest (nowhere)", false, true},
        {"/Dest 30 0 R", true, true},           // [4 0 R /Fit] in an object
        {"/Dest 31 0 R", true, true},           // << /D (two) >> in an object
        {"/Dest 32 0 R /A 33 0 R", true, true}, // a null /Dest: the action counts
        {"/Dest null /A << /S /GoTo /D [3 0 R /Fit] >>", false, true},
        {"/A << /S /GoTo /D (two) >>", true, true},
        {"/A 33 0 R", true, true},
        {"/A << /S /URI /URI (https://example.org/) >>", false, true},
        {"/A << /S 34 0 R /D [4 0 R /Fit] >>", true, true}, // /S through a reference
        {"/Dest [4 0 R /Fit] /Width 0.5 /Subtype /Widget", false, true},
        {"/Dest [4 0 R /Fit] /Subtype 35 0 R", true, false},
        {"/Dest 40 0 R", true, false}, // a missing object: null either way
        {"/Dest (tw\\157)", true, false},
        {"/Dest [4 0 R /Fit] /Note (a\\)b)", true, false},
        {"/Dest [4 0 R /Fit] /Sub#20Key 1", true, false},
        {"/Dest [4 0 R /Fit]", true, false,
         "<< /Type /Annot /Subtype /Link /Rect [0 0 5 5] /Dest [4 0 R /Fit] >>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.annot) + " " + c.direct);
        const std::string annot = std::string(c.annot);
        // Adds /Subtype /Link unless the case gives its own /Subtype, such as a widget or one
        // behind a reference.
        const std::string subtype =
            annot.find("/Subtype") == std::string::npos ? "/Subtype /Link " : "";
        const std::map<int, std::string> objects = {
            {1, "<< /Type /Catalog /Pages 2 0 R /Dests << /Two [4 0 R /Fit] /One [3 0 R /Fit] "
                ">> /Names << /Dests << /Names [(one) [3 0 R /Fit] (two) [4 0 R /Fit]] >> >> >>"},
            {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
            {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [100 0 R " +
                    std::string(c.direct) + "] >>"},
            {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
            {30, "[4 0 R /Fit]"},
            {31, "<< /D (two) >>"},
            {32, "null"},
            {33, "<< /S /GoTo /D [4 0 R /Fit] >>"},
            {34, "/GoTo"},
            {35, "/Link"},
            {100, "<< /Type /Annot " + subtype + "/Rect [0 0 10 10] " + annot + " >>"},
        };
        auto loaded = vellix::load_source(raw_pdf(objects));
        auto& source = *std::get<std::shared_ptr<vellix::LoadedSource>>(loaded);
        for (int copied = 0; copied < 2; ++copied) {
            SCOPED_TRACE(copied ? "copied" : "through qpdf");
            auto view = vellix::make_part_view(*source.qpdf, source.model, 0, 0,
                                               copied ? vellix::raw_objects(source) : nullptr);
            vellix::StringSink sink;
            vellix::save_part(view, sink);
            // True when annotation 100 went through qpdf and not the byte reader.
            const bool annot_parsed =
                std::count(view.parsed.begin(), view.parsed.end(), QPDFObjGen(100, 0)) > 0;
            // Cases marked from_bytes must be decided without parsing the annotation; the others
            // may go through qpdf, but the written result must be the same.
            if (copied && c.from_bytes) {
                EXPECT_FALSE(annot_parsed);
            }
            QPDF part;
            part.processMemoryFile("part", sink.bytes.data(), sink.bytes.size());
            EXPECT_FALSE(part.anyWarnings());
            auto page = part.getAllPages().at(0);
            auto list = page.getKey("/Annots");
            // The part keeps every annotation on page 1, with or without the direct one.
            ASSERT_EQ(list.getArrayNItems(), *c.direct ? 2 : 1);
            auto written = list.getArrayItem(0);
            EXPECT_EQ(!written.hasKey("/Dest") && !written.hasKey("/A"), c.inert);
            EXPECT_TRUE(written.getKey("/Rect").isArray());
            if (*c.direct) {
                // The direct link points into page 2, so it loses its /Dest as well.
                EXPECT_FALSE(list.getArrayItem(1).hasKey("/Dest"));
            }
            // The named destinations kept directly in the catalog are cut
            // to the part there.
            auto catalog = part.getRoot();
            // /Two pointed to page 2 and is gone; /One, into the kept page, stays.
            EXPECT_EQ(catalog.getKey("/Dests").unparse(), "<< /One [ 3 0 R /Fit ] >>");
            EXPECT_EQ(catalog.getKey("/Names").getKey("/Dests").unparse(),
                      "<< /Names [ (one) [ 3 0 R /Fit ] ] >>");
        }
    }
}

// Everything read_struct_tree records, as text.
std::string describe(const vellix::StructTree& tree) {
    // Writes each element, item, parent-tree and ID-tree entry on its own line, so two trees
    // compare as one string. A name index of no_name prints "-".
    std::ostringstream out;
    auto og = [](QPDFObjGen og) { return og.unparse(' '); };
    auto name = [&](uint32_t index) {
        return index == vellix::no_name ? std::string("-") : tree.names[index];
    };
    for (const auto& elem : tree.elems) {
        out << "elem " << og(elem.og) << " parent " << elem.parent << " item " << elem.item
            << " items " << elem.items.begin << "-" << elem.items.end << " body ["
            << tree.text_of(elem.body) << "] k_at " << elem.k_at << " pg_at " << elem.pg_at
            << " pg_size " << elem.pg_size << " k_array " << elem.k_array << " k_indirect "
            << elem.k_indirect << " role " << name(elem.role) << " pg " << og(elem.pg_og)
            << " classes";
        for (uint32_t i = elem.classes.begin; i < elem.classes.end; ++i)
            out << " " << name(tree.classes[i]);
        out << "\n";
    }
    for (size_t i = 0; i < tree.items.size(); ++i) {
        const auto& item = tree.items[i];
        out << "item " << i << " elem " << item.elem << " content " << item.content << " ["
            << tree.text_of(item.text) << "]";
        // item_refs may be shorter than items, so only items with an entry print their page and
        // object.
        if (i < tree.item_refs.size())
            out << " pg " << og(tree.item_refs[i].first) << " obj " << og(tree.item_refs[i].second);
        out << "\n";
    }
    for (const auto& entry : tree.parent_tree)
        out << "parent tree " << entry.number << " " << entry.value << "\n";
    for (const auto& [elem, entry] : tree.parent_tree_by_elem)
        out << "parent tree of " << elem << ": " << entry << "\n";
    for (const auto& entry : tree.id_tree)
        out << "id tree " << entry.key << " " << entry.value << "\n";
    for (const auto& [elem, entry] : tree.id_tree_by_elem)
        out << "id tree of " << elem << ": " << entry << "\n";
    return out.str();
}

// read_struct_tree runs once through qpdf alone and once with the byte reader, and the full
// descriptions must match.
TEST(RawCopy, StructureTreeReadsTheSameFromTheBytesAsThroughQpdf) {
    // Elements of every shape the reader meets, some of them only qpdf
    // can read (an indirect /K or /S, escapes in a string or a name).
    const std::map<int, std::string> objects = {
        {1,
         "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R /MarkInfo << /Marked true >> >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /StructParents 0 "
            "/Annots [5 0 R] >>"},
        {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /StructParents 1 >>"},
        {5, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /StructParent 2 >>"},
        {10, "<< /Type /StructTreeRoot /K [11 0 R 12 0 R] /ParentTree 30 0 R "
             "/IDTree << /Names [(a) 11 0 R (b) 13 0 R] >> /RoleMap << /Para /P >> >>"},
        {11, "<< /Type /StructElem /S /Document /P 10 0 R /ID (a) "
             "/K [13 0 R 14 0 R 15 0 R 16 0 R 17 0 R 18 0 R 11 0 R] /Lang (en-GB) >>"},
        {12, "<< /Type /StructElem /S /Para /P 10 0 R /Pg 4 0 R /K 0 /C [/Red /Wide] "
             "/A << /O /Layout /BBox [1.5 2.25 -3.0 4] /Width 12 >> /Alt <FEFF0041> >>"},
        {13, "<< /Type /StructElem /S /P /P 11 0 R /Pg 3 0 R /ID (b) "
             "/K [0 << /Type /MCR /MCID 1 /Pg 4 0 R >> 19 0 R] /C /Red /T null >>"},
        {14, "<< /Type /StructElem /S /Link /P 11 0 R /Pg 3 0 R "
             "/K [<< /Type /OBJR /Obj 5 0 R >> 2] /ActualText (Go \\(there\\)) >>"},
        {15, "<< /Type /StructElem /S 20 0 R /P 11 0 R /K 3 >>"},
        {16, "<< /Type /StructElem /S /Span /P 11 0 R /K 21 0 R >>"},
        {17, "<< /Type /StructElem /S /Sp#61n /P 11 0 R /Pg 3 0 R /K 4 /E 1e5 >>"},
        {18, "<< /Type /StructElem /S /Figure /P 11 0 R /Pg 3 0 R /K [5 6] /C [22 0 R] "
             "/A [<< /O /Table /Headers [(h1) (h2)] >> 0] /R 7 >>"},
        {19, "<< /Type /MCR /MCID 7 /Pg 4 0 R >>"},
        {20, "/Quote"},
        {21, "[8 9]"},
        {22, "/Blue"},
        {30, "<< /Nums [0 31 0 R 1 [12 0 R] 2 14 0 R] >>"},
        {31, "[13 0 R 13 0 R 14 0 R]"},
    };
    const std::string bytes = raw_pdf(objects);
    std::string described[2];
    for (int copied = 0; copied < 2; ++copied) {
        QPDF qpdf;
        qpdf.setSuppressWarnings(true);
        qpdf.processMemoryFile("structure", bytes.data(), bytes.size());
        vellix::RawObjects raw(qpdf, bytes.size(),
                               [&](uint64_t offset, char* buffer, size_t length) {
                                   return bytes.copy(buffer, length, size_t(offset));
                               });
        vellix::SourceModel model;
        vellix::read_struct_tree(model, qpdf, copied ? &raw : nullptr);
        ASSERT_TRUE(model.structure);
        // Eight elements, objects 11 to 18; object 10 is the root and object 19 a marked-content
        // reference.
        EXPECT_EQ(model.structure->elems.size(), 8u);
        described[copied] = describe(*model.structure);
    }
    EXPECT_EQ(described[0], described[1]);
}

} // namespace
