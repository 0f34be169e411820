// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// Reads every object of a PDF once through qpdf and does nothing else:
//
//   read-objects SOURCE
//
// The parts of a split together hold nearly every object of their source,
// and the writer reads them through qpdf, from the same kind of input, so
// what this costs is the least a split through qpdf can cost. bench-split
// times it beside the two splitters. Prints the number of objects read;
// exits 1 when the file cannot be read.
#include "source-file.hh"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: read-objects SOURCE\n", stderr);
        return 64;
    }
    try {
        vellix::UniqueFd fd(::open(argv[1], O_RDONLY | O_CLOEXEC));
        struct stat status;
        if (!fd || ::fstat(fd.get(), &status) != 0) {
            std::fprintf(stderr, "read-objects: %s: %s\n", argv[1], std::strerror(errno));
            return 1;
        }
        auto file = std::make_shared<vellix::SourceFile>(argv[1], status.st_size);
        file->attach(std::move(fd));
        QPDF qpdf;
        qpdf.setSuppressWarnings(true);
        qpdf.processInputSource(file);
        size_t read = 0;
        for (const auto& [og, entry] : qpdf.getXRefTable()) {
            // Resolving the type reads the object from the file.
            if (qpdf.getObject(og).getTypeCode() != ::ot_null)
                ++read;
        }
        std::printf("%zu objects\n", read);
        std::fflush(stdout);
        // The parse is the system's to take back, as split-parts leaves it.
        std::_Exit(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "read-objects: %s\n", e.what());
        return 1;
    }
}
