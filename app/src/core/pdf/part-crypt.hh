// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// Encrypting what a part writes the way its source was encrypted: the same
// file key and methods, each object's key derived from the number the part
// gives it. qpdf hands the part decrypted strings and streams.
#pragma once

#include "source-model.hh"

#include <qpdf/QPDFCryptoImpl.hh>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vellix {

class PartCrypt {
  public:
    explicit PartCrypt(const SourceEncryption& encryption);

    // Strings and streams written from now on belong to the source object
    // og, written under the number written, from which their key is
    // derived. A null og (the trailer, the cross-reference stream) and the
    // /Encrypt dictionary are written as they are.
    void begin_object(QPDFObjGen og, QPDFObjGen written);

    // Whether strings of the current object are encrypted.
    bool strings() const { return object_ && string_method_ != QPDF::e_none; }
    // The encrypted form of a string of the current object.
    std::string string(std::string_view plain);
    // The encrypted form of the data of a stream of the current object
    // with the dictionary dict, or the data unchanged where the source
    // keeps that stream in the clear.
    std::string stream(std::string plain, QPDFObjectHandle dict);

  private:
    QPDF::encryption_method_e stream_method(QPDFObjectHandle dict) const;
    QPDF::encryption_method_e named(QPDFObjectHandle name) const;
    std::string encrypt(std::string_view plain, QPDF::encryption_method_e method);
    // The current object's key for RC4 (aes false) or AES, worked out once
    // per object: an object may hold thousands of strings.
    const std::string& data_key(bool aes);

    const SourceEncryption& encryption_;
    std::shared_ptr<QPDFCryptoImpl> crypto_;
    QPDF::encryption_method_e string_method_;
    QPDFObjGen written_;
    bool object_ = false;
    std::optional<std::string> keys_[2]; // of written_: RC4, AES
};

} // namespace vellix
