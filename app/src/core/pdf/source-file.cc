// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "source-file.hh"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace vellix {

namespace {
// qpdf reads objects a few hundred bytes at a time at scattered offsets;
// one block keeps neighbouring reads from each costing a system call.
constexpr size_t block_size = 65536;
} // namespace

// The buffer is allocated once at full block size; block_length_ starts at 0, so the first read
// always loads a block.
SourceFile::SourceFile(std::string name, qpdf_offset_t size)
    : name_(std::move(name)), size_(size), block_(block_size) {}

void SourceFile::seek(qpdf_offset_t offset, int whence) {
    // Any whence other than SEEK_END or SEEK_CUR counts from 0. A seek past the end is allowed,
    // and read then returns 0.
    qpdf_offset_t base = whence == SEEK_END ? size_ : whence == SEEK_CUR ? position_ : 0;
    // For example, at position 10 a seek(-11, SEEK_CUR) throws and leaves the position unchanged.
    if (offset < 0 && base < -offset)
        throw std::runtime_error(name_ + ": seek before the beginning of the file");
    position_ = base + offset;
}

// Steps back one byte whatever character is passed, because the bytes are read again from the
// file. At position 0 nothing changes.
void SourceFile::unreadCh(char) {
    if (position_ > 0)
        --position_;
}

// Loops because pread may return fewer bytes than asked. EINTR is retried, and a return of 0 (end
// of file) ends the loop early.
size_t SourceFile::read_at(qpdf_offset_t offset, char* buffer, size_t length) {
    if (!fd_)
        throw std::runtime_error(name_ + ": read outside a call");
    size_t done = 0;
    while (done < length) {
        ssize_t got = ::pread(fd_.get(), buffer + done, length - done, offset + qpdf_offset_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::runtime_error(name_ + ": " + std::strerror(errno));
        if (got == 0)
            break;
        done += size_t(got);
    }
    return done;
}

bool SourceFile::load_block(qpdf_offset_t offset) {
    if (offset >= block_start_ && offset < block_start_ + qpdf_offset_t(block_length_))
        return true;
    if (offset >= size_)
        return false;
    block_start_ = offset;
    // Reset before reading so that, if read_at throws, the block claims no stale bytes at the new
    // start.
    block_length_ = 0;
    size_t wanted = size_t(std::min<qpdf_offset_t>(block_size, size_ - offset));
    block_length_ = read_at(offset, block_.data(), wanted);
    return block_length_ > 0;
}

size_t SourceFile::read(char* buffer, size_t length) {
    last_offset = std::min(position_, size_);
    if (position_ >= size_)
        return 0;
    // For example, with size 100, position 90 and length 50, only 10 bytes are read.
    length = size_t(std::min<qpdf_offset_t>(qpdf_offset_t(length), size_ - position_));
    size_t done;
    // Reads of a block or more go straight to the file rather than through the block.
    if (length >= block_size) {
        done = read_at(position_, buffer, length);
    } else {
        done = 0;
        while (done < length && load_block(position_ + qpdf_offset_t(done))) {
            qpdf_offset_t at = position_ + qpdf_offset_t(done) - block_start_;
            size_t take = std::min(length - done, block_length_ - size_t(at));
            std::memcpy(buffer + done, block_.data() + at, take);
            done += take;
        }
    }
    position_ += qpdf_offset_t(done);
    return done;
}

qpdf_offset_t SourceFile::findAndSkipNextEOL() {
    auto is_eol = [](char c) { return c == '\r' || c == '\n'; };
    qpdf_offset_t eol = -1;
    // Scans a block at a time for CR or LF and moves the position to the first one found. With
    // none, both the position and the result are size_.
    while (eol < 0 && load_block(position_)) {
        auto begin = block_.begin() + (position_ - block_start_);
        auto end = block_.begin() + qpdf_offset_t(block_length_);
        auto found = std::find_if(begin, end, is_eol);
        position_ += found - begin;
        if (found != end)
            eol = position_;
    }
    if (eol < 0) {
        position_ = size_;
        return size_;
    }
    // Skips the whole run of line-end bytes, across block boundaries too, so "\r\n\n" is consumed
    // entirely.
    while (load_block(position_) && is_eol(block_[size_t(position_ - block_start_)]))
        ++position_;
    return eol;
}

} // namespace vellix
