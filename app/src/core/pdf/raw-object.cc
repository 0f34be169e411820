// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "raw-object.hh"

#include "source-model.hh"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace vellix {

namespace {

// Objects are read through a window that starts small and doubles until
// the object fits; an object larger than the largest window is qpdf's.
constexpr size_t first_window = 4096;
// At 16 MiB, try_read gives up on an object that still does not end inside its window and returns
// nothing, so the object is read by qpdf instead.
constexpr size_t largest_window = size_t(1) << 24;
// Well below qpdf's own limit, so that qpdf never refuses what is read here.
constexpr size_t max_nesting = 400;
// copy moves stream data in pieces of 64 KiB through one reused buffer, so a stream of any length
// never needs a buffer of its full size.
constexpr size_t copy_piece = 65536;
// Objects that lie near each other are read together.
constexpr size_t read_ahead = 65536;
// Objects kept from one part for the next, at most.
constexpr size_t max_kept_bytes = size_t(8) << 20;

// Regular bytes make up names, numbers and keywords. White space and delimiters both end them.
enum CharClass : uint8_t { regular, space, delimiter };

// The class of every byte, looked up once per byte of every object read.
constexpr auto char_classes = [] {
    // Value-initialisation makes every byte start as regular, because regular is 0. The two loops
    // then mark the PDF white-space bytes and the delimiters.
    std::array<CharClass, 256> classes{};
    for (unsigned char c : {'\0', '\t', '\n', '\f', '\r', ' '})
        classes[c] = space;
    // '%' counts as a delimiter, so a comment right after a word ends the word without any white
    // space between them.
    for (unsigned char c : std::string_view("()<>[]{}/%"))
        classes[c] = delimiter;
    return classes;
}();

bool is_space(unsigned char c) {
    return char_classes[c] == space;
}

bool is_regular(unsigned char c) {
    return char_classes[c] == regular;
}

// Used by hex strings in the lexer and by RawTree::string, which decodes them.
bool is_hex(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

enum class Tok : uint8_t {
    Integer,
    Real,
    Name,
    String,
    ArrayOpen,
    ArrayClose,
    DictOpen,
    DictClose,
    Keyword,
    Reference,
    More, // the window ends inside the token: read more
    Bad,  // not plain PDF: qpdf reads the object
};

// begin and end are offsets into the lexer's data, with end one past the token's last byte. More
// and Bad tokens carry no span.
struct Token {
    Tok kind = Tok::Bad;
    size_t begin = 0, end = 0;
    long long value = 0;          // an integer's
    bool unsigned_digits = false; // an integer of digits alone
    bool escaped = false;         // a name with '#'
    QPDFObjGen og;                // a reference's
};

// With whole false, the data is a window that may stop inside the object. A word, name or string
// that reaches the end of the window yields More instead of being cut short, and the caller reads
// a bigger window.
class Lexer {
  public:
    Lexer(std::string_view data, bool whole) : data_(data), whole_(whole) {}

    size_t position() const { return at_; }
    // Lets stream_ends start lexing after white space it has already stepped over itself.
    void seek(size_t at) { at_ = at; }
    std::string_view text(const Token& token) const {
        return data_.substr(token.begin, token.end - token.begin);
    }

    // The next token, with "N G R" as one reference.
    Token next() {
        // Only an unsigned integer followed by something that may be a digit can start a
        // reference. Anything else returns at once, without a second lex.
        Token token = lex();
        if (token.kind != Tok::Integer || !token.unsigned_digits || !follows('0'))
            return token;
        const size_t after = at_;
        Token generation = lex();
        // If the window ends inside the generation number or the R, the whole reference waits for
        // more data, so it is never split into two integers.
        if (generation.kind == Tok::More)
            return generation;
        if (generation.kind == Tok::Integer && generation.unsigned_digits && follows('R')) {
            Token r = lex();
            if (r.kind == Tok::More)
                return r;
            if (r.kind == Tok::Keyword && text(r) == "R") {
                // An object number of 0 or above INT_MAX, or a generation above INT_MAX, cannot be
                // a QPDFObjGen. The whole object is then Bad and is read by qpdf.
                if (token.value < 1 || token.value > INT_MAX || generation.value > INT_MAX)
                    return bad();
                token.kind = Tok::Reference;
                token.og = QPDFObjGen(int(token.value), int(generation.value));
                // The reference spans from its first digit to the R, including the source's white
                // space between them. For "12 0 R" the token is og (12, 0) over all six bytes.
                token.end = r.end;
                return token;
            }
        }
        // Rewinds, so the second integer (for example the 0 of "7 0 obj") is lexed again as a
        // token of its own.
        at_ = after;
        return token;
    }

    // One token, white space and comments skipped before it.
    Token lex() {
        skip();
        Token token;
        token.begin = at_;
        // Running out of data gives More even when the data is whole. With whole data, try_read
        // turns that More into a refusal.
        if (at_ >= data_.size())
            return more();
        const auto c = static_cast<unsigned char>(data_[at_]);
        switch (c) {
        case '(':
            return literal_string(token);
        case '<':
            // A '<' that is the last byte cannot yet tell a dictionary from a hex string.
            if (at_ + 1 >= data_.size())
                return more();
            if (data_[at_ + 1] == '<')
                return simple(token, Tok::DictOpen, 2);
            return hex_string(token);
        case '>':
            if (at_ + 1 >= data_.size())
                return more();
            if (data_[at_ + 1] == '>')
                return simple(token, Tok::DictClose, 2);
            // A lone '>' outside a hex string is never valid PDF.
            return bad();
        case '[':
            return simple(token, Tok::ArrayOpen, 1);
        case ']':
            return simple(token, Tok::ArrayClose, 1);
        case '/':
            ++at_;
            while (at_ < data_.size() && is_regular(static_cast<unsigned char>(data_[at_]))) {
                token.escaped |= data_[at_] == '#';
                ++at_;
            }
            // In a window, a name that reaches the end may continue in bytes not yet read. In
            // whole data it ends there.
            if (at_ >= data_.size() && !whole_)
                return more();
            token.kind = Tok::Name;
            token.end = at_;
            return token;
        case ')':
        case '{':
        case '}':
            // These bytes cannot start any token of plain PDF.
            return bad();
        default:
            // c is neither white space nor a delimiter here, because skip has consumed '%' and
            // every other delimiter has a case above. The word is therefore never empty.
            while (at_ < data_.size() && is_regular(static_cast<unsigned char>(data_[at_])))
                ++at_;
            if (at_ >= data_.size() && !whole_)
                return more();
            token.end = at_;
            return word(token);
        }
    }

  private:
    // Whether what comes after white space may start with c (or, for '0',
    // a digit): the end of the data and a comment may hide anything. Saves
    // looking ahead a whole token where no reference can start.
    bool follows(char c) const {
        size_t at = at_;
        while (at < data_.size() && is_space(static_cast<unsigned char>(data_[at])))
            ++at;
        // True means "perhaps": the end of the window or a comment could hide the byte, so next
        // lexes the following token to find out.
        if (at >= data_.size() || data_[at] == '%')
            return true;
        // For the digit test, "12 0 R" passes at the 0, while "12 /A" fails and next returns the
        // 12 at once.
        return c == '0' ? data_[at] >= '0' && data_[at] <= '9' : data_[at] == c;
    }

    void skip() {
        while (at_ < data_.size()) {
            const char c = data_[at_];
            if (is_space(static_cast<unsigned char>(c))) {
                ++at_;
            } else if (c == '%') {
                // A comment stops before its CR or LF, and the next round of the loop skips that
                // byte as white space.
                while (at_ < data_.size() && data_[at_] != '\n' && data_[at_] != '\r')
                    ++at_;
            } else {
                break;
            }
        }
    }

    static Token more() {
        Token token;
        token.kind = Tok::More;
        return token;
    }
    // A default Token has kind Bad.
    static Token bad() { return Token(); }

    Token simple(Token token, Tok kind, size_t length) {
        at_ += length;
        token.kind = kind;
        token.end = at_;
        return token;
    }

    // at_ still points at the opening '(', so the first round raises depth to 1. For "(a(b)c)"
    // depth runs 1, 2, 1, 0 and the token ends after the last ')'. A backslash skips the next
    // byte, so "\)" never closes the string.
    Token literal_string(Token token) {
        size_t depth = 0;
        while (at_ < data_.size()) {
            const char c = data_[at_++];
            if (c == '\\') {
                // A backslash as the last byte of the data leaves the escaped byte unseen.
                if (at_ >= data_.size())
                    return more();
                ++at_;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && --depth == 0) {
                token.kind = Tok::String;
                token.end = at_;
                return token;
            }
        }
        return more();
    }

    // Steps over the '<'. Only hex digits and white space may come before the '>'; any other byte
    // makes the object Bad.
    Token hex_string(Token token) {
        ++at_;
        while (at_ < data_.size()) {
            const auto c = static_cast<unsigned char>(data_[at_++]);
            if (c == '>') {
                token.kind = Tok::String;
                token.end = at_;
                return token;
            }
            if (!is_hex(c) && !is_space(c))
                return bad();
        }
        return more();
    }

    // A number, or a keyword such as true, null, obj or R.
    Token word(Token token) {
        // The word runs from token.begin to token.end, which lex has just set.
        std::string_view word = text(token);
        size_t i = 0;
        bool sign = !word.empty() && (word[0] == '+' || word[0] == '-');
        if (sign)
            ++i;
        size_t digits = 0, point = 0;
        long long value = 0;
        // A word that is only a sign, such as "-", is not a number and falls through to Keyword.
        bool number = i < word.size();
        for (; i < word.size(); ++i) {
            if (word[i] >= '0' && word[i] <= '9') {
                ++digits;
                // Only the first 18 digits are accumulated, and that many always fit in a long
                // long. An integer with more digits is Bad, while a real with more digits is kept,
                // since its value is never computed.
                if (digits <= 18)
                    value = value * 10 + (word[i] - '0');
            } else if (word[i] == '.' && point == 0) {
                // Only one point is allowed. For "1.2.3" the second point ends the number, and the
                // word becomes a Keyword, which ObjectParser later rejects.
                point = 1;
            } else {
                number = false;
                break;
            }
        }
        if (number && digits > 0) {
            if (point) {
                token.kind = Tok::Real;
            } else {
                if (digits > 18)
                    return bad();
                token.kind = Tok::Integer;
                token.value = sign && word[0] == '-' ? -value : value;
                // "+5" is still an Integer, but its sign stops it from being an object number or a
                // generation in a reference, or from being a /Length.
                token.unsigned_digits = !sign;
            }
            return token;
        }
        token.kind = Tok::Keyword;
        return token;
    }

    std::string_view data_;
    bool whole_; // the data runs to the end of the file
    size_t at_ = 0;
};

// More asks try_read for a bigger window. Bad leaves the object to qpdf.
enum class Outcome { Done, More, Bad };

// Reads "N G obj" and one value after it, up to "endobj" or "stream".
class ObjectParser {
  public:
    ObjectParser(std::string_view data, bool whole, QPDFObjGen og)
        : lexer_(data, whole), data_(data), og_(og) {}

    Outcome run(RawObject& object) {
        // lex rather than next, so the header "7 0 obj" is never taken for the start of a
        // reference.
        Token number = lexer_.lex(), generation = lexer_.lex(), obj = lexer_.lex();
        for (const Token* token : {&number, &generation, &obj})
            if (token->kind == Tok::More)
                return Outcome::More;
        // The header must name exactly the object that was asked for. For og (7, 0) the bytes must
        // start "7 0 obj"; a different number at that offset means the table is wrong, and qpdf is
        // left to cope.
        if (number.kind != Tok::Integer || !number.unsigned_digits ||
            number.value != og_.getObj() || generation.kind != Tok::Integer ||
            !generation.unsigned_digits || generation.value != og_.getGen() ||
            obj.kind != Tok::Keyword || lexer_.text(obj) != "obj")
            return Outcome::Bad;
        if (auto outcome = value(object); outcome != Outcome::Done)
            return outcome;
        Token end = lexer_.lex();
        if (end.kind == Tok::More)
            return Outcome::More;
        if (end.kind != Tok::Keyword)
            return Outcome::Bad;
        if (lexer_.text(end) == "endobj")
            return Outcome::Done;
        // Stream data can follow only a dictionary whose top-level /Length top_entry accepted.
        if (lexer_.text(end) != "stream" || object.kind != RawObject::Kind::Dictionary || !length_)
            return Outcome::Bad;
        // The keyword ends at its line feed, or at a carriage return and
        // line feed; anything else is for qpdf to make sense of.
        size_t at = end.end;
        // Two bytes are needed to tell "\r\n" from a lone '\r'.
        if (at + 1 >= data_.size())
            return Outcome::More;
        if (data_[at] == '\n')
            at += 1;
        else if (data_[at] == '\r' && data_[at + 1] == '\n')
            at += 2;
        else
            return Outcome::Bad;
        object.kind = RawObject::Kind::Stream;
        object.length_reference = length_reference_;
        // data_at_ is relative to the window. try_read adds window_at_ to it.
        data_at_ = at;
        return Outcome::Done;
    }

    // Where the stream's data starts in the data, and its /Length: a
    // number, or the object that holds it.
    size_t data_at() const { return data_at_; }
    // Valid only after run returned Done for a Stream, which requires length_ to be set.
    const Token& length() const { return *length_; }

  private:
    struct Frame {
        bool dict;
        // In a dictionary, items counts keys and values alike, so an even count means the next
        // token must be a key or ">>".
        size_t items = 0;
        size_t keys = 0; // where its keys start in keys_
    };

    // Adds the token to the object's text, after a space unless it opens
    // or closes a container next to another.
    static void append(RawObject& object, Tok kind, std::string_view text, Tok& previous) {
        if (!object.text.empty() && previous != Tok::ArrayOpen && previous != Tok::DictOpen &&
            kind != Tok::ArrayClose)
            object.text += ' ';
        object.text += text;
        previous = kind;
    }

    Outcome value(RawObject& object) {
        std::string_view top_key; // the top dictionary's key waiting for its value
        Tok previous = Tok::Bad;
        for (;;) {
            Token token = lexer_.next();
            if (token.kind == Tok::More)
                return Outcome::More;
            if (token.kind == Tok::Bad)
                return Outcome::Bad;
            const bool top = stack_.empty();
            if (top) {
                if (token.kind == Tok::DictOpen)
                    object.kind = RawObject::Kind::Dictionary;
                else if (token.kind == Tok::Keyword && lexer_.text(token) == "null")
                    object.kind = RawObject::Kind::Null;
                else if (token.kind == Tok::Reference)
                    return Outcome::Bad;
                else
                    object.kind = RawObject::Kind::Plain;
            } else if (stack_.back().dict && stack_.back().items % 2 == 0 &&
                       token.kind != Tok::DictClose) {
                // Keys must be names without '#' escapes, so comparing them by text is the same as
                // comparing them by meaning.
                if (token.kind != Tok::Name || token.escaped)
                    return Outcome::Bad;
                // The views point into the window, which stays alive for the parser's whole run.
                keys_.push_back(lexer_.text(token));
                if (stack_.size() == 1)
                    top_key = lexer_.text(token);
                append(object, token.kind, lexer_.text(token), previous);
                ++stack_.back().items;
                continue;
            } else if (stack_.size() == 1 && stack_.back().dict && !top_key.empty()) {
                if (!top_entry(object, top_key, token))
                    return Outcome::Bad;
                top_key = {};
            }
            append(object, token.kind, lexer_.text(token), previous);
            if (token.kind == Tok::Reference) {
                // The reference's offset is into object.text, not into the source: it is the
                // text's length after the append, minus the token's length.
                const auto length = uint32_t(token.end - token.begin);
                object.references.push_back(
                    RawReference{uint32_t(object.text.size() - length), length, token.og});
            }
            switch (token.kind) {
            case Tok::ArrayOpen:
            case Tok::DictOpen:
                // Refusing at depth 400 keeps values that qpdf would reject for nesting with
                // qpdf's own reader.
                if (stack_.size() == max_nesting)
                    return Outcome::Bad;
                stack_.push_back(Frame{token.kind == Tok::DictOpen, 0, keys_.size()});
                continue;
            case Tok::ArrayClose:
                if (top || stack_.back().dict)
                    return Outcome::Bad;
                stack_.pop_back();
                break;
            case Tok::DictClose:
                // A key left without a value, or a key given twice, makes the object Bad. The
                // second check also rules out two /Length entries.
                if (top || !stack_.back().dict || stack_.back().items % 2 != 0 ||
                    !unique_keys(stack_.back().keys))
                    return Outcome::Bad;
                stack_.pop_back();
                break;
            case Tok::Keyword: {
                auto word = lexer_.text(token);
                // A bare "R", "obj" or "stream" inside the value is not plain.
                if (word != "true" && word != "false" && word != "null")
                    return Outcome::Bad;
                break;
            }
            default:
                break;
            }
            // A whole value has ended.
            if (stack_.empty())
                return Outcome::Done;
            // A container is counted as one item of its parent only when it closes, because
            // opening it continues past this line.
            ++stack_.back().items;
        }
    }

    // Notes what the entries that decide the object's fate hold; false
    // when only qpdf can tell.
    bool top_entry(RawObject& object, std::string_view key, const Token& token) {
        const bool null = token.kind == Tok::Keyword && lexer_.text(token) == "null";
        if (key == "/Type") {
            // A /Type held by reference, or an escaped name, can only be resolved by qpdf.
            // Otherwise "/Page" is stored as "Page".
            if (token.kind == Tok::Reference || (token.kind == Tok::Name && token.escaped))
                return false;
            if (token.kind == Tok::Name)
                object.type = std::string(lexer_.text(token).substr(1));
        } else if (key == "/Linearized") {
            if (token.kind == Tok::Reference)
                return false;
            // Any /Linearized value other than null marks the object.
            object.linearized = !null;
        } else if (key == "/Length") {
            // A signed integer, a real or any other /Length leaves length_ empty, so run returns
            // Bad if "stream" follows.
            if (token.kind == Tok::Reference ||
                (token.kind == Tok::Integer && token.unsigned_digits))
                length_ = token;
            if (token.kind == Tok::Reference)
                length_reference_ = object.references.size();
        }
        return true;
    }

    // Nested dictionaries have already erased their keys, so from to the end holds only this
    // dictionary's keys. They are sorted to find duplicates, then erased so that the parent's key
    // range is again the tail of keys_.
    bool unique_keys(size_t from) {
        auto begin = keys_.begin() + static_cast<std::ptrdiff_t>(from);
        std::sort(begin, keys_.end());
        bool unique = std::adjacent_find(begin, keys_.end()) == keys_.end();
        keys_.erase(begin, keys_.end());
        return unique;
    }

    Lexer lexer_;
    std::string_view data_;
    QPDFObjGen og_;
    std::vector<Frame> stack_;
    std::vector<std::string_view> keys_;
    std::optional<Token> length_;
    std::optional<size_t> length_reference_; // index of /Length's reference
    size_t data_at_ = 0;
};

} // namespace

RawObjects::RawObjects(QPDF& qpdf, uint64_t size, Reader reader)
    : size_(size), reader_(std::move(reader)) {
    // Only type-1 entries, meaning objects stored uncompressed at a byte offset, are listed.
    // Objects in object streams and free entries have no offset, so read returns nothing for them.
    for (const auto& [og, entry] : qpdf.getXRefTable())
        if (entry.getType() == 1 && entry.getOffset() >= 0)
            offsets_.emplace_back(object_key(og), uint64_t(entry.getOffset()));
    // Sorted by key so that offset_of can binary-search.
    std::sort(offsets_.begin(), offsets_.end());
}

std::optional<uint64_t> RawObjects::offset_of(QPDFObjGen og) const {
    const uint64_t key = object_key(og);
    // Pairing the key with 0 finds the first entry with that key.
    auto found =
        std::lower_bound(offsets_.begin(), offsets_.end(), std::make_pair(key, uint64_t(0)));
    if (found == offsets_.end() || found->first != key)
        return std::nullopt;
    return found->second;
}

bool RawObjects::in_block(uint64_t offset, size_t length) const {
    return offset >= block_at_ && offset + length <= block_at_ + block_.size();
}

// Makes the window at least length bytes from offset (fewer at the end of
// the file), and as many more as were read ahead.
bool RawObjects::load(uint64_t offset, size_t length) {
    if (offset >= size_)
        return false;
    length = size_t(std::min<uint64_t>(length, size_ - offset));
    if (!in_block(offset, length)) {
        const size_t wanted =
            size_t(std::min<uint64_t>(std::max(length, read_ahead), size_ - offset));
        block_.resize(wanted);
        // The block shrinks to what the reader delivered. A short read that leaves fewer than
        // length bytes empties the window and fails.
        block_.resize(reader_(offset, block_.data(), wanted));
        block_at_ = offset;
        if (block_.size() < length) {
            window_ = {};
            return false;
        }
    }
    // The window runs to the end of the block, so it may be longer than length. try_read doubles
    // that actual size.
    window_ = std::string_view(block_).substr(size_t(offset - block_at_));
    window_at_ = offset;
    return true;
}

// The view points into block_ or probe_ and is valid only until the next peek or load. A short
// read gives a shorter view.
std::string_view RawObjects::peek(uint64_t offset, size_t length) {
    if (offset >= size_)
        return {};
    length = size_t(std::min<uint64_t>(length, size_ - offset));
    if (in_block(offset, length))
        return std::string_view(block_).substr(size_t(offset - block_at_), length);
    probe_.resize(length);
    probe_.resize(reader_(offset, probe_.data(), length));
    return probe_;
}

namespace {

// What an object kept costs: its text, its references and its entry.
size_t kept_size(const RawObject& object) {
    // The 128 bytes are a fixed estimate for the map entry itself.
    return 128 + object.text.size() + object.references.size() * sizeof(RawReference);
}

} // namespace

std::optional<RawObject> RawObjects::read(QPDFObjGen og) {
    const uint64_t key = object_key(og);
    if (auto found = kept_.find(key); found != kept_.end()) {
        // Marking the object as used in the current part keeps it through the next part.
        found->second.part = part_;
        return found->second.object;
    }
    auto offset = offset_of(og);
    // A refused object is remembered, so try_read is never repeated for it.
    if (!offset || refused_.count(key))
        return std::nullopt;
    auto object = try_read(og, *offset);
    if (!object) {
        refused_.insert(key);
    } else if (keeping_ && kept_bytes_ + kept_size(*object) <= max_kept_bytes) {
        kept_bytes_ += kept_size(*object);
        kept_.emplace(key, Kept{*object, part_});
    }
    return object;
}

void RawObjects::next_part() {
    ++part_;
    for (auto it = kept_.begin(); it != kept_.end();) {
        // With part_ now 5, an object last used in part 3 is dropped, while one used in part 4
        // stays.
        if (it->second.part + 1 < part_) {
            kept_bytes_ -= kept_size(it->second.object);
            it = kept_.erase(it);
        } else {
            ++it;
        }
    }
}

void RawObjects::keep_objects() {
    keeping_ = true;
}

std::optional<RawObject> RawObjects::try_read(QPDFObjGen og, uint64_t offset) {
    // The first window is 4096 bytes, but read-ahead usually makes it 65536. After More, the next
    // request is twice the window actually held, 131072 in that case.
    for (size_t want = first_window;; want = window_.size() * 2) {
        if (!load(offset, want))
            return std::nullopt;
        // A window that reaches the end of the file lets the lexer end tokens there.
        const bool whole = window_at_ + window_.size() == size_;
        RawObject object;
        ObjectParser parser(window_, whole, og);
        switch (parser.run(object)) {
        case Outcome::Bad:
            return std::nullopt;
        case Outcome::More:
            // More from whole data means the object runs past the end of the file.
            if (whole || window_.size() >= largest_window)
                return std::nullopt;
            continue;
        case Outcome::Done:
            break;
        }
        if (object.kind != RawObject::Kind::Stream)
            return object;
        object.data_at = window_at_ + parser.data_at();
        const Token& length = parser.length();
        std::optional<long long> bytes;
        if (length.kind == Tok::Reference)
            bytes = length_object(length.og);
        else
            bytes = length.value;
        // Stream data that would run past the end of the file is refused.
        if (!bytes || uint64_t(*bytes) > size_ - object.data_at)
            return std::nullopt;
        object.data_length = uint64_t(*bytes);
        if (!stream_ends(object.data_at + object.data_length))
            return std::nullopt;
        return object;
    }
}

// The number an indirect /Length holds: "N G obj" and a non-negative
// integer alone.
std::optional<long long> RawObjects::length_object(QPDFObjGen og) {
    auto offset = offset_of(og);
    if (!offset)
        return std::nullopt;
    // Only 256 bytes are looked at, so a longer length object is refused. The check uses lex, not
    // next, so the header is never read as a reference.
    const std::string_view text = peek(*offset, 256);
    Lexer lexer(text, *offset + text.size() == size_);
    Token number = lexer.lex(), generation = lexer.lex(), obj = lexer.lex();
    Token value = lexer.lex(), end = lexer.lex();
    if (number.kind != Tok::Integer || number.value != og.getObj() ||
        generation.kind != Tok::Integer || generation.value != og.getGen() ||
        obj.kind != Tok::Keyword || lexer.text(obj) != "obj" || value.kind != Tok::Integer ||
        !value.unsigned_digits || end.kind != Tok::Keyword || lexer.text(end) != "endobj")
        return std::nullopt;
    return value.value;
}

// Whether "endstream" and "endobj" follow the data, with only white
// space before each, the way qpdf expects to find them.
bool RawObjects::stream_ends(uint64_t data_end) {
    const std::string_view text = peek(data_end, 64);
    if (text.empty())
        return false;
    Lexer lexer(text, data_end + text.size() == size_);
    size_t at = 0;
    while (at < text.size() && is_space(static_cast<unsigned char>(text[at])))
        ++at;
    lexer.seek(at);
    Token endstream = lexer.lex();
    Token endobj = lexer.lex();
    // Comparing begin with at rejects a comment in front of "endstream", because lex would have
    // skipped it silently.
    return endstream.kind == Tok::Keyword && endstream.begin == at &&
           lexer.text(endstream) == "endstream" && endobj.kind == Tok::Keyword &&
           lexer.text(endobj) == "endobj";
}

void RawObjects::copy(uint64_t offset, uint64_t length,
                      const std::function<void(const char*, size_t)>& write) {
    while (length > 0) {
        const size_t take = size_t(std::min<uint64_t>(length, copy_piece));
        piece_.resize(take);
        if (reader_(offset, piece_.data(), take) != take)
            throw std::runtime_error("the source ended inside a stream");
        write(piece_.data(), take);
        offset += take;
        length -= take;
    }
}

std::optional<RawTree> RawObjects::tree(QPDFObjGen og) {
    auto object = read(og);
    // Stream objects give no tree.
    if (!object || object->kind == RawObject::Kind::Stream)
        return std::nullopt;
    RawTree tree;
    tree.text = std::move(object->text);
    // The text was read whole above: every token is complete and every
    // container closed.
    Lexer lexer(tree.text, true);
    // Index 0 always holds the root, which is never a child, so 0 means "none" in last and in the
    // first and next links. For "<</A 1>>", node 0 is the dictionary, node 1 /A is its first, and
    // node 2 the 1 is node 1's next.
    std::vector<uint32_t> open, last; // containers, and the last item of each
    for (;;) {
        const Token token = lexer.next();
        if (token.kind == Tok::ArrayClose || token.kind == Tok::DictClose) {
            if (open.empty())
                return std::nullopt;
            open.pop_back();
            last.pop_back();
            // The root's closer ends the tree.
            if (open.empty())
                break;
            continue;
        }
        RawNode node;
        node.at = uint32_t(token.begin);
        node.size = uint32_t(token.end - token.begin);
        using Type = RawNode::Type;
        switch (token.kind) {
        case Tok::Integer:
            node.type = Type::Integer;
            node.integer = token.value;
            break;
        case Tok::Real:
            node.type = Type::Real;
            break;
        case Tok::Name:
            node.type = Type::Name;
            break;
        case Tok::String:
            node.type = Type::String;
            break;
        case Tok::Reference:
            node.type = Type::Reference;
            node.og = token.og;
            break;
        case Tok::ArrayOpen:
            node.type = Type::Array;
            break;
        case Tok::DictOpen:
            node.type = Type::Dictionary;
            break;
        case Tok::Keyword:
            // ObjectParser let only true, false and null through, so any keyword that is not null
            // is a boolean.
            node.type = lexer.text(token) == "null" ? Type::Null : Type::Boolean;
            break;
        default:
            return std::nullopt;
        }
        const auto index = uint32_t(tree.nodes.size());
        tree.nodes.push_back(node);
        if (!open.empty()) {
            if (last.back())
                tree.nodes[last.back()].next = index;
            else
                tree.nodes[open.back()].first = index;
            last.back() = index;
        }
        if (node.type == Type::Array || node.type == Type::Dictionary) {
            open.push_back(index);
            last.push_back(0);
        } else if (open.empty()) {
            break;
        }
    }
    return tree;
}

// A dictionary's children alternate key, value, key, value. The walk jumps from key to key through
// each value's next, and key must include the slash, as in "/Type".
const RawNode* RawTree::get(const RawNode& dict, std::string_view key) const {
    if (dict.type != RawNode::Type::Dictionary)
        return nullptr;
    for (uint32_t k = dict.first; k != 0;) {
        const uint32_t v = nodes[k].next;
        if (token(nodes[k]) == key)
            return &nodes[v];
        k = nodes[v].next;
    }
    return nullptr;
}

std::vector<std::pair<std::string_view, const RawNode*>>
RawTree::entries(const RawNode& dict) const {
    std::vector<std::pair<std::string_view, const RawNode*>> out;
    for (uint32_t k = dict.first; k != 0;) {
        const RawNode& value = nodes[nodes[k].next];
        // Entries whose value is null are left out.
        if (value.type != RawNode::Type::Null)
            out.emplace_back(token(nodes[k]), &value);
        k = value.next;
    }
    // Keys are unique, because ObjectParser rejected duplicates, so the sort orders by key alone.
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::string> RawTree::string(const RawNode& node) const {
    std::string_view text = token(node);
    // node must be a String. A literal string with a backslash or a carriage return gives nothing,
    // because its bytes could differ from its text. Other literals are the bytes between the
    // parentheses.
    if (text.front() == '(') {
        text = text.substr(1, text.size() - 2);
        if (text.find_first_of("\\\r") != std::string_view::npos)
            return std::nullopt;
        return std::string(text);
    }
    std::string bytes;
    int high = -1;
    for (char c : text.substr(1, text.size() - 2)) {
        // Skips the white space that ObjectParser allowed inside hex strings.
        if (!is_hex(static_cast<unsigned char>(c)))
            continue;
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            bytes += static_cast<char>(high << 4 | digit);
            high = -1;
        }
    }
    if (high >= 0)
        bytes += static_cast<char>(high << 4);
    return bytes;
}

// True when every name, string and real in the tree reads the same through qpdf as its text. This
// is the condition the prepared-text helpers require.
bool RawTree::plain() const {
    for (const RawNode& node : nodes) {
        std::string_view text = token(node);
        switch (node.type) {
        case RawNode::Type::Name:
            if (text.find('#') != std::string_view::npos)
                return false;
            break;
        case RawNode::Type::String:
            if (!string(node))
                return false;
            break;
        case RawNode::Type::Real: {
            // Digits, a point and digits, perhaps after a minus: the
            // notation every reader keeps as it is.
            size_t i = text.front() == '-' ? 1 : 0;
            const size_t point = text.find('.');
            // "-1.25" and "0.5" pass. ".5", "5.", "+1.0" and "1e5" fail.
            if (point == std::string_view::npos || point == i || point + 1 == text.size() ||
                text.find_first_not_of("0123456789", i) != point ||
                text.find_first_not_of("0123456789", point + 1) != std::string_view::npos)
                return false;
            break;
        }
        default:
            break;
        }
    }
    return true;
}

} // namespace vellix
