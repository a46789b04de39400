/*
 * Makes three P-256 key pairs and X.509 certificates with OpenSSL and writes each pair as PEM
 * files into the object's temporary folder. The constructor drives it all: MakeKey, then
 * MakeCertificate, then Write, with the authority made before the server certificate that its key
 * signs. OpenSSL objects and files are held by unique_ptr, so an exception from Require or Fail
 * releases what was made so far. After construction only the files and their names remain; keys
 * and certificates in memory are gone.
 */
#include "support/Certificates.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace sm::test {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
// unique_ptr skips its deleter for a null pointer, so fclose is not reached when fopen failed.
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

[[noreturn]] void Fail(const char* what)
{
    char reason[256] = "no reason given";
    // ERR_get_error takes the oldest entry off OpenSSL's error queue of this thread. It returns 0
    // when the queue is empty, and then the default text stays.
    if (const unsigned long code = ERR_get_error())
        ERR_error_string_n(code, reason, sizeof reason);
    throw std::runtime_error(std::string("TestCertificates: ") + what + ": " + reason);
}

void Require(bool done, const char* what)
{
    if (!done)
        Fail(what);
}

// The issuer's certificate is null for one that signs itself.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context is where values such as "hash" and "keyid:always" find their input: the
    // subject's public key and the issuer's key identifier. A certificate that signs itself is
    // passed as its own issuer.
    X509V3_set_ctx(&context, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    Require(extension != nullptr, value);
    const bool added = X509_add_ext(cert, extension, -1) == 1;
    // X509_add_ext stores a copy, so the extension is freed here whether or not it was added, and
    // before Require can throw.
    X509_EXTENSION_free(extension);
    Require(added, value);
}

enum class Role { Authority, Server };

// A certificate for key, named commonName, valid from an hour ago for a day. Signed by
// issuerKey as issuer (both null: by key itself).
Cert MakeCertificate(EVP_PKEY* key, const char* commonName, Role role, long serial,
                     X509* issuer, EVP_PKEY* issuerKey)
{
    Cert cert(X509_new());
    Require(cert != nullptr, "X509_new");
    X509* c = cert.get();
    // The version field counts from zero, so 2 means X.509 v3, the version that may carry
    // extensions.
    Require(X509_set_version(c, 2) == 1, "version");
    Require(ASN1_INTEGER_set(X509_get_serialNumber(c), serial) == 1, "serial");
    // Both offsets are seconds counted from now, not from each other. A start in the past keeps
    // the certificate valid for a clock that runs slightly behind.
    Require(X509_gmtime_adj(X509_getm_notBefore(c), -3600) != nullptr, "notBefore");
    Require(X509_gmtime_adj(X509_getm_notAfter(c), 24 * 3600) != nullptr, "notAfter");
    Require(X509_set_pubkey(c, key) == 1, "public key");
    // This pointer belongs to the certificate: adding an entry changes the subject in place, and
    // it must not be freed.
    X509_NAME* name = X509_get_subject_name(c);
    Require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(commonName), -1,
                                       -1, 0)
                == 1,
            "common name");
    // The issuer name is copied, so for a self-signed certificate the subject has to be complete
    // by now.
    Require(X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name) == 1,
            "issuer");
    // The order matters. The hash is taken from the public key set above, and a self-signed
    // certificate then reads its authority key identifier from the subject key identifier added
    // here.
    AddExtension(c, issuer, NID_subject_key_identifier, "hash");
    AddExtension(c, issuer, NID_authority_key_identifier, "keyid:always");
    if (role == Role::Authority) {
        AddExtension(c, issuer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(c, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(c, issuer, NID_basic_constraints, "CA:FALSE");
        AddExtension(c, issuer, NID_ext_key_usage, "serverAuth");
        // A client that connects by address matches it against an IP entry of subjectAltName; the
        // common name is no substitute for that.
        AddExtension(c, issuer, NID_subject_alt_name, "IP:127.0.0.1");
    }
    // Signing comes last because the signature covers all the fields and extensions above.
    // X509_sign returns the signature's length, hence the test for more than 0.
    Require(X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
    return cert;
}

Key MakeKey()
{
    Key key(EVP_EC_gen("P-256"));
    Require(key != nullptr, "EVP_EC_gen");
    return key;
}

std::unique_ptr<std::FILE, FileClose> OpenForWriting(const QString& fileName)
{
    std::unique_ptr<std::FILE, FileClose> file(
        std::fopen(QFile::encodeName(fileName).constData(), "w"));
    if (!file)
        throw std::runtime_error("TestCertificates: cannot write " + fileName.toStdString());
    return file;
}

CertificateFiles Write(const QString& folder, const QString& name, X509* cert, EVP_PKEY* key)
{
    CertificateFiles files{folder + "/" + name + ".crt", folder + "/" + name + ".key"};
    {
        // The inner block closes the certificate file before the key file is opened. The second
        // file closes on return, so the caller finds both written out.
        auto out = OpenForWriting(files.certificate);
        Require(PEM_write_X509(out.get(), cert) == 1, "PEM_write_X509");
    }
    auto out = OpenForWriting(files.key);
    // With no cipher and no passphrase callback the key is written in the clear, so a server can
    // load it without a prompt.
    Require(PEM_write_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
            "PEM_write_PrivateKey");
    return files;
}

} // namespace

TestCertificates::TestCertificates()
{
    // Throwing from here on still destroys m_dir, which is already constructed, and the temporary
    // folder goes with it.
    if (!m_dir.isValid())
        throw std::runtime_error("TestCertificates: no temporary folder");
    const QString folder = m_dir.path();

    const Key ownKey = MakeKey();
    const Cert own = MakeCertificate(ownKey.get(), "127.0.0.1", Role::Server, 1, nullptr, nullptr);
    m_selfSigned = Write(folder, "self-signed", own.get(), ownKey.get());

    const Key authorityKey = MakeKey();
    const Cert authority = MakeCertificate(authorityKey.get(), "sitemirror test authority",
                                           Role::Authority, 2, nullptr, nullptr);
    m_authority = Write(folder, "authority", authority.get(), authorityKey.get());

    const Key serverKey = MakeKey();
    // Passing the authority's certificate and key makes this one chain to it: the issuer name and
    // key identifier come from the certificate, the signature from the key. Serials 1 to 3 keep
    // the certificates distinct.
    const Cert server = MakeCertificate(serverKey.get(), "127.0.0.1", Role::Server, 3,
                                        authority.get(), authorityKey.get());
    m_signed = Write(folder, "server", server.get(), serverKey.get());
}

} // namespace sm::test
