#pragma once
// Certificates for a test https server on 127.0.0.1, made when the test runs: one signed by its
// own key, and an authority with a server certificate it signed. PEM files in a temporary folder
// that lives as long as the object.
#include <QString>
#include <QTemporaryDir>

namespace sm::test {

struct CertificateFiles {
    QString certificate; // PEM
    QString key;         // PEM, unencrypted
};

class TestCertificates {
public:
    TestCertificates(); // throws std::runtime_error when a certificate cannot be made

    // For 127.0.0.1 (subjectAltName IP:127.0.0.1), signed by itself.
    const CertificateFiles& selfSigned() const { return m_selfSigned; }
    // An authority (basicConstraints CA:TRUE); its certificate is what --ca-certificate takes.
    const CertificateFiles& authority() const { return m_authority; }
    // For 127.0.0.1 (subjectAltName IP:127.0.0.1), signed by authority().
    const CertificateFiles& signedByAuthority() const { return m_signed; }

private:
    QTemporaryDir m_dir;
    CertificateFiles m_selfSigned;
    CertificateFiles m_authority;
    CertificateFiles m_signed;
};

} // namespace sm::test
