// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "part-compare.hh"

#include "logger.hh"
#include "pdf-serializer.hh"
#include "source-loader.hh"

#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string_view>

namespace vellix {

namespace {

using Handle = QPDFObjectHandle;

// Checks a saved part against its source PDF object by object and gathers helpers for tests of
// parts. Comparer maps each part object number n back to the source object numbering[n], compares
// the two bodies recursively, and collects readable differences up to a limit. A source reference
// must become a reference to the renumbered object, or null when the part leaves that object out
// and the rules allow it. comparison_for derives those rules from a PartView. run treats an empty
// numbering as a part never saved, so a view is saved first (number_as_saved) before check_part
// parses the bytes and compares.
constexpr int max_depth = 100;

// Returns the stream's still-encoded bytes; a failure yields "unreadable: " plus the message, so
// two identically failing streams compare equal.
std::string raw_data(Handle stream) {
    try {
        auto buffer = stream.getRawStreamData();
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    } catch (const std::exception& e) {
        return std::string("unreadable: ") + e.what();
    }
}

// Objects a save may leave out without a fault: object streams, cross-reference streams, the
// linearization dictionary (has /Linearized, lacks /Type), and null or uninitialized handles.
bool dropped_by_design(Handle target) {
    if (target.isStream()) {
        auto type = target.getDict().getKey("/Type");
        return type.isNameAndEquals("/ObjStm") || type.isNameAndEquals("/XRef");
    }
    if (target.isDictionary())
        return !target.hasKey("/Type") && target.hasKey("/Linearized");
    return target.isNull() || !target.isInitialized();
}

class Comparer {
  public:
    // numbering[n] is the source object written as part object n; index 0 is skipped. part_of_
    // inverts it, so a source object listed twice keeps its last number.
    Comparer(QPDF& source, QPDF& part, const PartComparison& rules, size_t limit)
        : source_(source), rules_(rules), limit_(limit), in_source_(source.getXRefTable()) {
        const auto& numbering = rules.numbering;
        for (size_t n = 1; n < numbering.size(); ++n)
            part_of_[numbering[n]] = QPDFObjGen(static_cast<int>(n), 0);
        for (auto& [og, entry] : part.getXRefTable())
            in_part_.insert(og);
    }

    std::vector<std::string> run(QPDF& part) {
        const auto& numbering = rules_.numbering;
        if (numbering.empty())
            return {"the part has no numbering: it was not saved"};
        // in_part_ is an ordered set, so findings come out in part object order.
        for (const QPDFObjGen& og : in_part_) {
            if (out_.size() >= limit_)
                break;
            // Example: a numbering of size 5 maps only part objects 1 to 4 back to the source.
            if (og.getGen() != 0 || size_t(og.getObj()) >= numbering.size())
                continue; // the part's cross-reference stream
            const QPDFObjGen from = numbering[size_t(og.getObj())];
            // Overridden or prepared objects were deliberately given new bodies, so their contents
            // are not compared.
            if (rules_.rewritten.count(from))
                continue;
            if (!in_source_.count(from))
                continue; // a number of the model's own
            auto original = source_.getObject(from);
            if (dropped_by_design(original))
                continue;
            where_ = og.unparse(' ') + " (source " + from.unparse(' ') + ")";
            // top is true because the part object itself is indirect; its body is compared, not
            // its reference.
            compare(original, part.getObject(og), "", 0, true);
        }
        // Every source object the numbering promises must be listed in the part's cross-reference
        // section.
        for (auto& [from, og] : part_of_)
            if (!in_part_.count(og) && out_.size() < limit_)
                out_.push_back("object " + og.unparse(' ') + " (source " + from.unparse(' ') +
                               ") is not in the part's cross-reference section");
        return out_;
    }

  private:
    void differ(const std::string& path, const std::string& what) {
        // Findings stop at limit_; an empty path is shown as "/".
        if (out_.size() < limit_)
            out_.push_back("object " + where_ + " " + (path.empty() ? "/" : path) + ": " + what);
    }

    // The part's number for the source object og, if the part has it.
    std::optional<QPDFObjGen> written(QPDFObjGen og) const {
        auto found = part_of_.find(og);
        if (found == part_of_.end())
            return std::nullopt;
        return found->second;
    }

    // The value a reader of the part should find where the source has
    // item: null for a reference the part leaves out.
    bool absent(Handle item, const std::string& path) {
        // Only an indirect item the part did not renumber counts as absent; it is a finding unless
        // dropped by design or allowed by may_drop.
        if (!item.isIndirect() || written(item.getObjGen()))
            return false;
        if (!dropped_by_design(item) && !(rules_.may_drop && rules_.may_drop(item.getObjGen())))
            differ(path, "refers to " + item.getObjGen().unparse(' ') + ", which went missing");
        return true;
    }

    void compare(Handle a, Handle b, const std::string& path, int depth, bool top = false) {
        if (depth > max_depth)
            return;
        // Example: source 12 0 R with numbering[3] = 12 0 must read 3 0 R in the part. absent
        // returning false guarantees written() has a value for the dereference below.
        if (!top && a.isIndirect()) {
            if (absent(a, path)) {
                if (!b.isNull())
                    differ(path, "a left-out object is not null");
            } else if (!b.isIndirect() || b.getObjGen() != *written(a.getObjGen())) {
                differ(path, "should refer to " + written(a.getObjGen())->unparse(' ') +
                                 " (source " + a.getObjGen().unparse(' ') + ")");
            }
            return;
        }
        // The reverse case: a direct source value must stay direct.
        if (b.isIndirect() && !top) {
            differ(path, "a direct value became a reference");
            return;
        }
        // Integer against real is a type change here, so 1 and 1.0 never reach the numeric check.
        if (a.getTypeCode() != b.getTypeCode()) {
            differ(path, std::string("type ") + a.getTypeName() + " became " + b.getTypeName());
            return;
        }
        switch (a.getTypeCode()) {
        case ::ot_string:
            if (a.getStringValue() != b.getStringValue())
                differ(path, "string " + a.unparseResolved() + " became " + b.unparseResolved());
            break;
        case ::ot_name:
            if (a.getName() != b.getName())
                differ(path, "name " + a.unparse() + " became " + b.unparse());
            break;
        case ::ot_integer:
        case ::ot_real:
        case ::ot_boolean:
            // Values are matched by text first, then numerically, so reals spelled 0.5 and .5 are
            // equal.
            if (a.unparseResolved() != b.unparseResolved() &&
                !(a.isNumber() && a.getNumericValue() == b.getNumericValue()))
                differ(path, a.unparseResolved() + " became " + b.unparseResolved());
            break;
        case ::ot_array: {
            int count = a.getArrayNItems();
            if (count != b.getArrayNItems()) {
                differ(path, "array length changed");
                break;
            }
            for (int i = 0; i < count; ++i)
                compare(a.getArrayItem(i), b.getArrayItem(i), path + "[" + std::to_string(i) + "]",
                        depth + 1);
            break;
        }
        case ::ot_dictionary:
            dictionaries(a, b, path, depth, false);
            break;
        case ::ot_stream:
            // /Length is removed from both dictionaries; the raw bytes are compared directly
            // instead.
            dictionaries(a.getDict(), b.getDict(), path, depth, true);
            if (raw_data(a) != raw_data(b))
                differ(path, "stream data changed");
            break;
        default:
            break;
        }
    }

    // Entries with a null value, or a reference the part leaves out, count
    // as absent on both sides.
    void dictionaries(Handle a, Handle b, const std::string& path, int depth, bool stream) {
        // Maps are copied so /Length can be erased without touching the documents.
        auto left = a.getDictAsMap();
        auto right = b.getDictAsMap();
        if (stream) {
            left.erase("/Length");
            right.erase("/Length");
        }
        for (auto& [key, value] : left) {
            auto other = right.find(key);
            // A key mapped to null counts as missing, matching what a reader sees.
            bool present = other != right.end() && !other->second.isNull();
            // An unrenumbered reference must read as null or be gone in the part; absent decides
            // whether its loss is a finding.
            if (value.isIndirect() && !written(value.getObjGen())) {
                absent(value, path + key);
                if (present)
                    differ(path + key, "a left-out object is not null");
                continue;
            }
            if (value.isNull()) {
                if (present)
                    differ(path + key, "null became " + other->second.unparse());
                continue;
            }
            if (!present) {
                differ(path + key, "went missing");
                continue;
            }
            compare(value, other->second, path + key, depth + 1);
        }
        // Keys only in the part count when their value is not null.
        for (auto& [key, value] : right)
            if (!left.count(key) && !value.isNull())
                differ(path + key, "appeared");
    }

    QPDF& source_;
    const PartComparison& rules_;
    size_t limit_;
    std::map<QPDFObjGen, QPDFXRefEntry> in_source_;
    std::set<QPDFObjGen> in_part_;
    std::map<QPDFObjGen, QPDFObjGen> part_of_; // source object -> part number
    std::string where_;
    std::vector<std::string> out_;
};

} // namespace

// Runs qpdf --check through the shell with the path single-quoted (each quote becomes '\''),
// reading stdout and stderr together. Warning and error lines keep only the text after their last
// ": ", with every digit run replaced by N, so findings differing only in numbers collapse to one
// kind. A failed popen gives an empty set.
std::set<std::string> qpdf_check_findings(const std::string& path) {
    static const std::regex numbers("[0-9]+");
    std::string output;
    std::string quoted = "'";
    for (char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    if (FILE* pipe = ::popen(("qpdf --check " + quoted + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, got);
        ::pclose(pipe);
    }
    std::set<std::string> kinds;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("WARNING", 0) != 0 && line.rfind("qpdf:", 0) != 0 &&
            line.find("ERROR") == std::string::npos)
            continue;
        auto colon = line.rfind(": ");
        std::string kind = colon == std::string::npos ? line : line.substr(colon + 2);
        kinds.insert(std::regex_replace(kind, numbers, "N"));
    }
    return kinds;
}

// Keys pack the object number in the high 32 bits and the generation in the low 32: (5 << 32) | 0
// is 5 0. may_drop keeps the model pointer and source by reference, so both must outlive the
// returned rules.
PartComparison comparison_for(const PartView& view, QPDF& source) {
    PartComparison rules;
    rules.numbering = view.numbering;
    for (auto& [key, body] : view.overrides)
        rules.rewritten.insert(
            QPDFObjGen(static_cast<int>(key >> 32), static_cast<int>(key & 0xffffffff)));
    for (auto& [key, body] : view.prepared)
        rules.rewritten.insert(
            QPDFObjGen(static_cast<int>(key >> 32), static_cast<int>(key & 0xffffffff)));
    const SourceModel* model = view.model;
    // Objects with a model role and structure elements may go missing from the part without a
    // finding.
    rules.may_drop = [model, &source](QPDFObjGen og) {
        if (model->roles.count(object_key(og)))
            return true;
        auto object = source.getObject(og);
        return object.isDictionary() && object.getKey("/Type").isNameAndEquals("/StructElem");
    };
    return rules;
}

// Saves into a sink that discards every byte, only for the numbering the save fills in.
void number_as_saved(PartView& view) {
    struct Discard : OutputSink {
        void put(const char*, size_t) override {}
    } sink;
    save_part(view, sink);
}

// Returns an empty numbering when the source is refused.
std::vector<QPDFObjGen> part_numbering(const std::string& source_path, uint64_t first,
                                       uint64_t last) {
    auto loaded = load_source(read_file(source_path));
    auto* source = std::get_if<std::shared_ptr<LoadedSource>>(&loaded);
    if (!source)
        return {};
    auto view = make_part_view(*(*source)->qpdf, (*source)->model, first, last);
    number_as_saved(view);
    return view.numbering;
}

// Returns the index holding source_number at generation 0, or 0 when no entry matches.
int part_number(const std::vector<QPDFObjGen>& numbering, int source_number) {
    auto found = std::find(numbering.begin(), numbering.end(), QPDFObjGen(source_number, 0));
    return found == numbering.end() ? 0 : static_cast<int>(found - numbering.begin());
}

std::vector<std::string> compare_part(QPDF& source, QPDF& part, const PartComparison& rules,
                                      size_t limit) {
    return Comparer(source, part, rules, limit).run(part);
}


// Warnings of the parse are suppressed; any exception while opening or comparing becomes the
// single finding.
std::vector<std::string> check_part(QPDF& source, const PartView& view, const std::string& part,
                                    size_t limit) {
    QPDF written;
    written.setSuppressWarnings(true);
    try {
        written.processMemoryFile("part", part.data(), part.size());
        return compare_part(source, written, comparison_for(view, source), limit);
    } catch (const std::exception& e) {
        return {std::string("the part does not open: ") + e.what()};
    }
}


// Collects (page index, MCID) pairs from the structure tree; the page is -1 when /Pg is missing or
// not a page.
std::set<std::pair<int, int>> structure_marks(QPDF& qpdf) {
    std::map<QPDFObjGen, int> page_of;
    auto pages = QPDFPageDocumentHelper(qpdf).getAllPages();
    for (size_t i = 0; i < pages.size(); ++i)
        page_of[pages[i].getObjectHandle().getObjGen()] = static_cast<int>(i);
    auto index = [&](Handle page) {
        auto found = page.isIndirect() ? page_of.find(page.getObjGen()) : page_of.end();
        return found == page_of.end() ? -1 : found->second;
    };
    std::set<std::pair<int, int>> marks;
    std::set<QPDFObjGen> seen;
    std::vector<Handle> stack{qpdf.getRoot().getKey("/StructTreeRoot")};
    while (!stack.empty()) {
        auto elem = stack.back();
        stack.pop_back();
        // seen stops cycles through indirect elements; direct dictionaries are not tracked.
        if (!elem.isDictionary() || (elem.isIndirect() && !seen.insert(elem.getObjGen()).second))
            continue;
        int page = index(elem.getKey("/Pg"));
        auto k = elem.getKey("/K");
        std::vector<Handle> kids = k.isArray() ? k.getArrayAsVector() : std::vector<Handle>{k};
        // Integer kids are marks on the element's page; marked-content references use their own
        // /Pg when present; object references (/Obj) are skipped; other dictionaries are walked as
        // elements.
        for (auto& kid : kids) {
            if (kid.isInteger())
                marks.emplace(page, kid.getIntValueAsInt());
            else if (kid.isDictionary() && kid.hasKey("/MCID"))
                marks.emplace(kid.hasKey("/Pg") ? index(kid.getKey("/Pg")) : page,
                              kid.getKey("/MCID").getIntValueAsInt());
            else if (kid.isDictionary() && !kid.hasKey("/Obj"))
                stack.push_back(kid);
        }
    }
    return marks;
}


// Raises logging to Warning and flags any message containing "reconstruct". The destructor clears
// the sink and turns logging off, not back to its earlier level.
RebuildWatch::RebuildWatch() {
    set_log_level(LogLevel::Warning);
    set_log_sink([this](LogLevel, std::string_view text) {
        if (text.find("reconstruct") != std::string_view::npos)
            seen_ = true;
    });
}

RebuildWatch::~RebuildWatch() {
    set_log_sink({});
    set_log_level(LogLevel::Off);
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace vellix
