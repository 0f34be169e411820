// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "part-crypt.hh"

#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cstring>

namespace vellix {

namespace {

constexpr size_t aes_block = QPDFCryptoImpl::rijndael_buf_size;

// Every method but RC4 is encrypted with AES here, including e_aesv3 and e_unknown.
bool uses_aes(QPDF::encryption_method_e method) {
    return method != QPDF::e_rc4;
}

} // namespace

// Below V 4 the document has no crypt filters, so its strings use RC4. From V 4 on they use the
// method the source names for strings.
PartCrypt::PartCrypt(const SourceEncryption& encryption)
    : encryption_(encryption), crypto_(QPDFCryptoProvider::getImpl()),
      string_method_(encryption.V >= 4 ? encryption.strings : QPDF::e_rc4) {
    // qpdf decrypts with AES what names a crypt filter it does not know.
    if (string_method_ == QPDF::e_unknown)
        string_method_ = QPDF::e_aes;
}

// Keys are derived from the written number, so both cached keys are dropped here. object_ stays
// false for object number 0 and for the /Encrypt dictionary, so stream() hands their data back
// unchanged.
void PartCrypt::begin_object(QPDFObjGen og, QPDFObjGen written) {
    written_ = written;
    object_ = og.getObj() != 0 && og != encryption_.dictionary;
    keys_[0].reset();
    keys_[1].reset();
}

// Slot 0 holds the RC4 key and slot 1 the AES key. Each is computed on first use for the current
// object, from the file key and the written object and generation numbers.
const std::string& PartCrypt::data_key(bool aes) {
    auto& key = keys_[aes ? 1 : 0];
    if (!key)
        key = QPDF::compute_data_key(encryption_.key, written_.getObj(), written_.getGen(), aes,
                                     encryption_.V, encryption_.R);
    return *key;
}

std::string PartCrypt::string(std::string_view plain) {
    return encrypt(plain, string_method_);
}

std::string PartCrypt::stream(std::string plain, QPDFObjectHandle dict) {
    if (!object_)
        return plain;
    auto method = stream_method(dict);
    // This covers a stream the source keeps in the clear: an /Identity crypt filter, or metadata
    // that the document does not encrypt.
    if (method == QPDF::e_none)
        return plain;
    return encrypt(plain, method);
}

// A name listed among the document's crypt filters gives that filter's method, and /Identity gives
// none. Any other name is unknown, which stream_method turns into AES. A value that is not a name
// gives none.
QPDF::encryption_method_e PartCrypt::named(QPDFObjectHandle name) const {
    if (!name.isName())
        return QPDF::e_none;
    auto found = encryption_.filters.find(name.getName());
    if (found != encryption_.filters.end())
        return found->second;
    return name.getName() == "/Identity" ? QPDF::e_none : QPDF::e_unknown;
}

// The method qpdf chose to decrypt the stream with: a /Crypt filter of its
// own, clear metadata, or the document's default for streams.
QPDF::encryption_method_e PartCrypt::stream_method(QPDFObjectHandle dict) const {
    if (encryption_.V < 4)
        return QPDF::e_rc4;
    auto method = QPDF::e_unknown;
    auto filter = dict.getKey("/Filter");
    auto parms = dict.getKey("/DecodeParms");
    if (filter.isOrHasName("/Crypt")) {
        if (parms.isDictionary()) {
            if (parms.isDictionaryOfType("/CryptFilterDecodeParms"))
                method = named(parms.getKey("/Name"));
        } else if (parms.isArray() && filter.isArray() &&
                   filter.getArrayNItems() == parms.getArrayNItems()) {
            // With filter and parameter arrays of equal length, each /Crypt entry takes the
            // parameters at its own index. The last usable one decides.
            for (int i = 0; i < filter.getArrayNItems(); ++i) {
                auto own = parms.getArrayItem(i);
                if (filter.getArrayItem(i).isNameAndEquals("/Crypt") && own.isDictionary() &&
                    own.getKey("/Name").isName())
                    method = named(own.getKey("/Name"));
            }
        }
    }
    // Where no crypt filter settles the method, unencrypted metadata stays clear, and any other
    // stream takes the document's default for streams.
    if (method == QPDF::e_unknown) {
        if (!encryption_.encrypt_metadata && dict.getKey("/Type").isNameAndEquals("/Metadata"))
            method = QPDF::e_none;
        else
            method = encryption_.streams;
    }
    // An unknown method, whether from the default or from a named filter, becomes AES, as strings
    // do in the constructor.
    return method == QPDF::e_unknown ? QPDF::e_aes : method;
}

std::string PartCrypt::encrypt(std::string_view plain, QPDF::encryption_method_e method) {
    bool aes = uses_aes(method);
    const std::string& key = data_key(aes);
    auto key_bytes = QUtil::unsigned_char_pointer(key);
    if (!aes) {
        std::string out(plain.size(), '\0');
        crypto_->RC4_init(key_bytes, static_cast<int>(key.size()));
        crypto_->RC4_process(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                             QUtil::unsigned_char_pointer(out));
        crypto_->RC4_finalize();
        return out;
    }
    // A random initialisation vector first, then the data padded to whole
    // blocks with the pad length in every pad byte.
    unsigned char chain[aes_block];
    QUtil::initializeWithRandomBytes(chain, aes_block);
    // pad is always between 1 and 16, never 0. For example, 20 bytes give pad 12 and two blocks,
    // while 32 bytes give a third block made only of padding. This lets a reader always strip the
    // padding.
    size_t pad = aes_block - plain.size() % aes_block;
    std::string out;
    out.reserve(aes_block + plain.size() + pad);
    out.append(reinterpret_cast<const char*>(chain), aes_block);
    // This encrypts in CBC mode, chained from the vector already placed at the front of the
    // output.
    crypto_->rijndael_init(true, key_bytes, key.size(), true, chain);
    unsigned char in[aes_block], block[aes_block];
    for (size_t at = 0; at < plain.size() + pad; at += aes_block) {
        // Whole blocks of the data, then its tail with the padding.
        size_t take = at < plain.size() ? std::min(aes_block, plain.size() - at) : 0;
        if (take > 0)
            std::memcpy(in, plain.data() + at, take);
        std::memset(in + take, static_cast<int>(pad), aes_block - take);
        crypto_->rijndael_process(in, block);
        out.append(reinterpret_cast<const char*>(block), aes_block);
    }
    crypto_->rijndael_finalize();
    return out;
}

} // namespace vellix
