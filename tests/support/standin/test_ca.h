#pragma once

// A certificate authority made at run time for the stand-in site, and a server certificate it
// signs for 127.0.0.1 and localhost. Nothing of it is stored in the repository; the CA's
// certificate is written to a file so that a client can trust it.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace skyloft::testing {

struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using OwnedCertificate = std::unique_ptr<X509, X509Deleter>;
using OwnedKey = std::unique_ptr<EVP_PKEY, KeyDeleter>;

struct ServerIdentity {
    OwnedKey ca_key;
    OwnedCertificate ca_certificate;
    OwnedKey server_key;
    OwnedCertificate server_certificate;
    std::string ca_pem;      // the CA certificate in PEM form
    std::string server_pem;  // the server certificate in PEM form
};

// Makes a fresh CA (valid one day) and a server certificate for IP 127.0.0.1 and DNS localhost.
[[nodiscard]] std::expected<ServerIdentity, std::string> make_server_identity();

}  // namespace skyloft::testing
