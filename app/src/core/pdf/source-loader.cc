// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "source-loader.hh"

#include "logger.hh"
#include "navigation.hh"
#include "struct-tree.hh"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellix {

namespace {

constexpr size_t max_warnings_logged = 50;

// Whatever qpdf would print goes to the logger instead, line by line.
class LogPipeline : public Pipeline {
  public:
    LogPipeline() : Pipeline("vellix log", nullptr) {}
    void write(unsigned char const* data, size_t len) override {
        for (size_t i = 0; i < len; ++i) {
            if (data[i] == '\n') {
                finish();
            } else {
                line_ += static_cast<char>(data[i]);
            }
        }
    }
    void finish() override {
        if (!line_.empty())
            log_message(LogLevel::Warning, line_);
        line_.clear();
    }

  private:
    std::string line_;
};

// Made once and never destroyed: a parse on a worker thread may still hand
// it to qpdf while the process runs its exit handlers.
std::shared_ptr<QPDFLogger> qpdf_logger() {
    static const auto* logger = new std::shared_ptr<QPDFLogger>([] {
        auto created = QPDFLogger::create();
        auto pipe = std::make_shared<LogPipeline>();
        created->setInfo(pipe);
        created->setWarn(pipe);
        created->setError(pipe);
        return created;
    }());
    return *logger;
}

SourceStamp stamp_of(const struct stat& st) {
    SourceStamp stamp;
    stamp.device = uint64_t(st.st_dev);
    stamp.inode = uint64_t(st.st_ino);
    stamp.size = int64_t(st.st_size);
    stamp.modified_s = int64_t(st.st_mtim.tv_sec);
    stamp.modified_ns = int64_t(st.st_mtim.tv_nsec);
    stamp.changed_s = int64_t(st.st_ctim.tv_sec);
    stamp.changed_ns = int64_t(st.st_ctim.tv_nsec);
    return stamp;
}

PartError unreadable(const std::string& what) {
    return PartError{PartErrorKind::SourceUnreadable, what + ": " + std::strerror(errno)};
}

// A descriptor of the regular file at path, described by st.
std::variant<UniqueFd, PartError> open_source(const std::string& path, struct stat& st) {
    // Non-blocking, so that a FIFO of that name cannot stall the call; it
    // fails the regular-file check below.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return unreadable("cannot open the source");
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return unreadable("the source is not a regular file");
    }
    return fd;
}

// Thrown by open_qpdf for a document that does not open without a
// password, or with the one given.
struct Locked : std::runtime_error {
    Locked() : std::runtime_error("the document needs a password, or another one") {}
};

// A new qpdf document over file, or over bytes when there is no file,
// opened with password (null: the empty one) under each byte form worth
// trying.
std::unique_ptr<QPDF> open_qpdf(std::shared_ptr<SourceFile> file, const std::string& bytes,
                                const Password* password) {
    const std::vector<std::string> tries =
        password ? password_candidates(password->text()) : std::vector<std::string>{""};
    for (const std::string& attempt : tries) {
        auto qpdf = std::make_unique<QPDF>();
        qpdf->setLogger(qpdf_logger());
        qpdf->setSuppressWarnings(true);
        try {
            if (file)
                qpdf->processInputSource(file, attempt.c_str());
            else
                qpdf->processMemoryFile("source", bytes.data(), bytes.size(), attempt.c_str());
            return qpdf;
        } catch (const QPDFExc& e) {
            if (e.getErrorCode() != qpdf_e_password)
                throw;
        }
    }
    throw Locked();
}

// A parse of the source on a descriptor of its own, for what only the model
// needs: the navigation and the structure tree are read from it, and what
// that parses (outline items, name-tree leaves, structure elements) goes
// with it instead of staying in the parse the parts share.
std::unique_ptr<QPDF> open_navigation(const LoadedSource& source) {
    std::shared_ptr<SourceFile> file;
    if (source.file) {
        UniqueFd fd(::fcntl(source.file->descriptor(), F_DUPFD_CLOEXEC, 0));
        if (!fd)
            throw std::runtime_error(std::string("cannot read the source: ") +
                                     std::strerror(errno));
        file = std::make_shared<SourceFile>(source.file->getName(), source.file->size());
        file->attach(std::move(fd));
    }
    auto qpdf = open_qpdf(file, source.bytes, source.password.get());
    qpdf->getWarnings(); // the parts' parse reports them
    return qpdf;
}

// Distinct objects the parts may read from one parse before it is renewed:
// a quarter of the objects the trailer declares, within bounds that keep a
// false count from costing a new parse every few parts. Half of them for a
// file whose objects are kept in object streams: reading one of them
// decompresses and parses its whole stream, which a new parse pays for
// again. Renewed once, one file per page of a 1,321-page manual takes an
// eighth longer and stays under what qpdf's own split holds; renewed at
// every quarter, it took half as long again for no less memory.
uint64_t renewal_budget(QPDF& qpdf) {
    int64_t share = 4;
    for (const auto& [object, entry] : qpdf.getXRefTable())
        if (entry.getType() == 2) {
            share = 2;
            break;
        }
    constexpr int64_t least = 4096;
    constexpr int64_t most = int64_t(1) << 26;
    auto size = qpdf.getTrailer().getKey("/Size");
    int64_t declared = size.isInteger() ? size.getIntValue() : 0;
    return uint64_t(std::clamp<int64_t>(declared / share, least, most));
}

// Indexes the objects of source as qpdf found them, reading from the same
// file or bytes qpdf reads.
std::unique_ptr<RawObjects> index_objects(LoadedSource& source, QPDF& qpdf) {
    RawObjects::Reader reader;
    uint64_t size;
    if (source.file) {
        SourceFile* file = source.file.get();
        size = uint64_t(file->size());
        reader = [file](uint64_t offset, char* buffer, size_t length) {
            return file->read_at(qpdf_offset_t(offset), buffer, length);
        };
    } else {
        const std::string* bytes = &source.bytes;
        size = bytes->size();
        reader = [bytes](uint64_t offset, char* buffer, size_t length) {
            return bytes->copy(buffer, length, size_t(offset));
        };
    }
    return std::make_unique<RawObjects>(qpdf, size, std::move(reader));
}

// Parses the source and builds its model, once for all the parts of a job:
// qpdf keeps what it has read, which the parts then share.
SourceResult parse(std::shared_ptr<LoadedSource> source) {
    try {
        // The parse the model is read from goes before the parts' parse is
        // made, so that the two never take memory at the same time.
        NavigationDraft draft;
        auto navigation = open_navigation(*source);
        if (auto catalog = navigation->getTrailer().getKey("/Root"); catalog.isDictionary())
            draft = read_navigation(source->model, catalog);
        source->warned = forward_warnings(*navigation) > 0;
        // The structure elements, often most of a tagged document's
        // objects, are read from the bytes where they are plain.
        if (!source->warned && !navigation->isEncrypted())
            source->raw = index_objects(*source, *navigation);
        read_struct_tree(source->model, *navigation, source->raw.get());
        source->warned |= forward_warnings(*navigation) > 0;
        navigation.reset();
        source->qpdf = open_qpdf(source->file, source->bytes, source->password.get());
        std::string error;
        bool built = build_source_model(*source->qpdf, draft, source->model, error);
        forward_warnings(*source);
        if (!built)
            return PartError{PartErrorKind::SourceInvalid, error};
        source->renew_after = renewal_budget(*source->qpdf);
        // The page tree the model was built from stays read until then.
        source->read_at_open = source->model.pages.size() + source->model.nodes.size();
    } catch (const Locked& e) {
        return PartError{PartErrorKind::PasswordNeeded, e.what()};
    } catch (const std::exception& e) {
        if (source->qpdf)
            forward_warnings(*source->qpdf);
        return PartError{PartErrorKind::SourceInvalid, e.what()};
    }
    return source;
}

} // namespace

struct SourceCache::Impl {
    SharedPassword password;
    std::string path;
    // The parse, while it is trusted: the file is still first.
    std::shared_ptr<LoadedSource> source;
    // The file the first parse read; nothing else is read after it. Set
    // whenever source is; letting the parse go keeps it.
    std::optional<SourceStamp> first;
};

SourceCache::SourceCache(SharedPassword password)
    : impl(std::make_unique<Impl>(Impl{std::move(password), {}, nullptr, std::nullopt})) {}
SourceCache::SourceCache(const std::string& path, const SourceStamp& stamp, SharedPassword password)
    : impl(std::make_unique<Impl>(Impl{std::move(password), path, nullptr, stamp})) {}
SourceCache::~SourceCache() = default;

LoadedSource::~LoadedSource() {
    model = SourceModel{};
    qpdf.reset();
}

RawObjects* raw_objects(LoadedSource& source) {
    if (source.warned || source.model.encryption || !source.qpdf)
        return nullptr;
    if (!source.raw)
        source.raw = index_objects(source, *source.qpdf);
    // Parts share objects (fonts, resources): each is read once for all.
    source.raw->keep_objects();
    return source.raw.get();
}

void forward_warnings(LoadedSource& source) {
    if (forward_warnings(*source.qpdf) > 0)
        source.warned = true;
}

void part_written(LoadedSource& source, const std::vector<QPDFObjGen>& read) {
    forward_warnings(source);
    for (const QPDFObjGen& object : read)
        if (object.getObj() > 0)
            source.read_since_open.insert(object.getObj());
}

namespace {

// Replaces the parts' parse with a new one once the parts before have read
// enough of it; the file must be attached. Left without a parse where the
// file cannot be read again.
void renew_if_due(LoadedSource& source) {
    if (source.warned || source.read_at_open + source.read_since_open.size() <= source.renew_after)
        return;
    // The old parse goes first: the two would hold the same objects.
    source.qpdf.reset();
    try {
        source.qpdf = open_qpdf(source.file, source.bytes, source.password.get());
        add_fresh_objects(*source.qpdf, source.model);
        forward_warnings(source);
    } catch (const std::exception& e) {
        log_message(LogLevel::Warning, std::string("cannot read the source again: ") + e.what());
        source.qpdf.reset();
        return;
    }
    source.read_since_open = {};
    source.read_at_open = 0;
}

} // namespace

size_t forward_warnings(QPDF& qpdf) {
    auto warnings = qpdf.getWarnings();
    size_t shown = std::min(warnings.size(), max_warnings_logged);
    for (size_t i = 0; i < shown; ++i)
        log_message(LogLevel::Warning, warnings[i].what());
    if (warnings.size() > shown)
        log_message(LogLevel::Warning, std::to_string(warnings.size() - shown) +
                                           " more warnings from the PDF library");
    return warnings.size();
}

SourceResult load_source(std::string bytes, SharedPassword password) {
    auto source = std::make_shared<LoadedSource>();
    source->bytes = std::move(bytes);
    source->password = std::move(password);
    return parse(source);
}

std::variant<SourceCheck, PartError> check_source(const std::string& path,
                                                  const Password* password) {
    struct stat st {};
    auto opened = open_source(path, st);
    if (auto* error = std::get_if<PartError>(&opened))
        return *error;
    auto file = std::make_shared<SourceFile>(path, st.st_size);
    file->attach(std::move(std::get<UniqueFd>(opened)));
    std::unique_ptr<QPDF> qpdf;
    std::optional<uint64_t> pages;
    std::string error;
    bool locked = false;
    try {
        qpdf = open_qpdf(file, std::string(), password);
        pages = count_pages(*qpdf, error);
    } catch (const Locked& e) {
        locked = true;
        error = e.what();
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (qpdf)
        forward_warnings(*qpdf);
    // qpdf keeps the input source; closing the file now leaves its reads to
    // fail, and nothing reads any more.
    file->detach();
    if (locked)
        return PartError{PartErrorKind::PasswordNeeded, error};
    if (pages && *pages == 0)
        error = "the document has no pages";
    if (!pages || *pages == 0)
        return PartError{PartErrorKind::SourceInvalid, error};
    return SourceCheck{*pages, stamp_of(st)};
}

SourceResult acquire_source(SourceCache& cache, const std::string& path) {
    auto& impl = *cache.impl;
    struct stat st {};
    auto opened = open_source(path, st);
    if (auto* error = std::get_if<PartError>(&opened)) {
        impl.source.reset();
        return *error;
    }
    UniqueFd& fd = std::get<UniqueFd>(opened);
    const SourceStamp identity = stamp_of(st);
    if (impl.source && impl.source->qpdf && impl.path == path && *impl.first == identity) {
        impl.source->file->attach(std::move(fd));
        // Before a part rather than after one: the last part of a job, and
        // a part that was cancelled, never wait for a parse nobody uses.
        renew_if_due(*impl.source);
        if (impl.source->qpdf)
            return impl.source;
        // The file could not be read again: parsed anew, as by a cache
        // without a parse.
        impl.source->file->detach();
        return acquire_source(cache, path);
    }
    if (impl.path != path) // another source: a cache starting afresh
        impl = SourceCache::Impl{std::move(impl.password), {}, nullptr, std::nullopt};
    if (impl.first && !(*impl.first == identity)) {
        impl.source.reset();
        return PartError{PartErrorKind::SourceChanged,
                         "the source is no longer the file the split started from"};
    }
    impl.source.reset();
    auto source = std::make_shared<LoadedSource>();
    source->file = std::make_shared<SourceFile>(path, st.st_size);
    source->file->attach(std::move(fd));
    source->password = impl.password;
    auto loaded = parse(source);
    if (std::holds_alternative<std::shared_ptr<LoadedSource>>(loaded)) {
        impl.path = path;
        impl.first = identity;
        impl.source = source;
    } else {
        source->file->detach();
    }
    return loaded;
}

void release_source(SourceCache& cache, LoadedSource& source) {
    if (!source.file)
        return;
    auto& impl = *cache.impl;
    struct stat st {};
    int fd = source.file->descriptor();
    if (impl.source && (fd < 0 || ::fstat(fd, &st) != 0 || !(stamp_of(st) == *impl.first))) {
        // Changed while it was read: neither the parse nor the file is
        // trusted any more.
        impl.source.reset();
    }
    source.file->detach();
}

} // namespace vellix
