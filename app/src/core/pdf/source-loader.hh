// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// Reading and parsing the source of a split, and keeping the parse for as
// long as the file on disk is provably the same.
#pragma once

#include "part-writer.hh"
#include "password.hh"
#include "raw-object.hh"
#include "source-file.hh"
#include "source-model.hh"

#include <qpdf/QPDF.hh>

#include <memory>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace vellix {

// One parsed source. qpdf reads objects lazily, from bytes or from file, so
// both must outlive qpdf; model holds handles into qpdf and goes first.
struct LoadedSource {
    std::string bytes;
    std::shared_ptr<SourceFile> file; // attached only during a call
    SharedPassword password;          // null: opened without one
    std::unique_ptr<QPDF> qpdf;
    SourceModel model;
    // qpdf keeps every object it has read. Parts written one after another
    // read most of a document: once they have read more distinct objects
    // since qpdf was opened than renew_after, a new parse replaces it when
    // the source is next acquired. Objects that every part shares (fonts,
    // images) count once, so a document whose parts share much is not
    // parsed again and again. Only a parse that never warned is renewed:
    // qpdf's repairs of a damaged file depend on what was read before them.
    std::unordered_set<int> read_since_open;
    uint64_t read_at_open = 0; // the page tree the model was built from
    uint64_t renew_after = 0;
    bool warned = false;
    // The source's objects as its bytes give them, made when first asked
    // for; the same for every parse of an unchanged file.
    std::unique_ptr<RawObjects> raw;

    ~LoadedSource();
};

using SourceResult = std::variant<std::shared_ptr<LoadedSource>, PartError>;

// Parses a whole file held in bytes (taken over), with the password when
// one is given (shared, kept for the parse's later reads). A document that
// needs a password, or another than the one given, fails with
// PasswordNeeded; qpdf's repairs of damaged files become logged warnings.
SourceResult load_source(std::string bytes, SharedPassword password = nullptr);

// The source at path as it is on disk now: the cached parse when device,
// inode, size and modification and change times are unchanged, a new parse
// otherwise (the old one is released first), opened with the cache's
// password; the cached parse renewed where the parts have read enough of
// it. The file stays open until release_source.
SourceResult acquire_source(SourceCache& cache, const std::string& path);

// Closes the file again; a file that changed while it was open is not
// trusted for the next call.
void release_source(SourceCache& cache, LoadedSource& source);

// Where the parts of source may copy objects from its bytes (PartView::raw):
// null for an encrypted source or a parse that has warned.
RawObjects* raw_objects(LoadedSource& source);

// Moves the warnings qpdf has collected since the last call to the logger;
// returns how many there were.
size_t forward_warnings(QPDF& qpdf);
// The same for the parts' parse of source, which then counts as warned.
void forward_warnings(LoadedSource& source);

// Forwards the parse's warnings after a part has been written, and counts
// the source objects it read through qpdf, by which acquire_source renews
// the parse (see LoadedSource).
void part_written(LoadedSource& source, const std::vector<QPDFObjGen>& read);

} // namespace vellix
