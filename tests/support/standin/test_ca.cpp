#include "standin/test_ca.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace skyloft::testing {

namespace {

// Lets unique_ptr free the memory BIO on every early return of make_server_identity.
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct NameDeleter {
    void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};

// Returns a fresh EC key on the P-256 curve, or an empty OwnedKey when generation fails; the
// caller checks for that.
OwnedKey make_key()
{
    return OwnedKey(EVP_EC_gen("P-256"));
}

// Parses an OpenSSL config-style value such as "critical,CA:TRUE" into an extension and appends it
// at the end. The issuer in the context lets values like "hash" and "keyid:always" read the right
// key. Returns false when parsing or adding fails. The local extension is freed either way,
// because X509_add_ext stores its own copy.
bool add_extension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// Leaves the issuer unset and the certificate unsigned; the caller must do both. Returns null only
// if X509_new fails.
OwnedCertificate make_certificate(EVP_PKEY* key, const char* common_name, long serial)
{
    OwnedCertificate certificate(X509_new());
    if (!certificate)
        return nullptr;
    // The value 2 means an X.509 v3 certificate, which is required for the extensions added later.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // Valid from one hour before now to 24 hours after, so a small clock difference does not make
    // it "not yet valid".
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    return certificate;
}

}  // namespace

std::expected<ServerIdentity, std::string> make_server_identity()
{
    ServerIdentity identity;
    identity.ca_key = make_key();
    identity.server_key = make_key();
    if (!identity.ca_key || !identity.server_key)
        return std::unexpected("key generation failed");

    identity.ca_certificate = make_certificate(identity.ca_key.get(), "Skyloft stand-in test CA", 1);
    X509* ca = identity.ca_certificate.get();
    if (!ca)
        return std::unexpected("CA certificate failed");
    // Issuer equal to subject makes the CA self-signed, the root a client trusts via ca_pem.
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    // The subject key identifier must exist before the server certificate is built, so its
    // authority key identifier can name this CA's key.
    if (!add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE") || !add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign")
        || !add_extension(ca, ca, NID_subject_key_identifier, "hash"))
        return std::unexpected("CA extensions failed");
    // Signing comes last because the signature covers the extensions; any change after it would
    // invalidate the certificate.
    if (X509_sign(ca, identity.ca_key.get(), EVP_sha256()) == 0)
        return std::unexpected("CA signing failed");

    // Serial 2 keeps it distinct from the CA's serial 1 under the same issuer.
    identity.server_certificate = make_certificate(identity.server_key.get(), "127.0.0.1", 2);
    X509* server = identity.server_certificate.get();
    if (!server)
        return std::unexpected("server certificate failed");
    X509_set_issuer_name(server, X509_get_subject_name(ca));
    // Marks a leaf certificate for TLS server use; the subject alternative names cover both the IP
    // and the DNS name a client may connect by.
    if (!add_extension(server, ca, NID_basic_constraints, "critical,CA:FALSE") || !add_extension(server, ca, NID_key_usage, "critical,digitalSignature")
        || !add_extension(server, ca, NID_ext_key_usage, "serverAuth") || !add_extension(server, ca, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost")
        || !add_extension(server, ca, NID_authority_key_identifier, "keyid:always"))
        return std::unexpected("server extensions failed");
    // Signed with the CA's key, not the server's own, so the chain verifies against ca_pem.
    if (X509_sign(server, identity.ca_key.get(), EVP_sha256()) == 0)
        return std::unexpected("server signing failed");

    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), ca) != 1)
        return std::unexpected("CA PEM failed");
    char* data = nullptr;
    // BIO_get_mem_data points into the BIO's own buffer, with no terminator; assign copies the
    // bytes before the BIO is freed.
    long length = BIO_get_mem_data(bio.get(), &data);
    identity.ca_pem.assign(data, static_cast<std::size_t>(length));
    std::unique_ptr<BIO, BioDeleter> server_bio(BIO_new(BIO_s_mem()));
    if (!server_bio || PEM_write_bio_X509(server_bio.get(), server) != 1)
        return std::unexpected("server PEM failed");
    length = BIO_get_mem_data(server_bio.get(), &data);
    identity.server_pem.assign(data, static_cast<std::size_t>(length));
    return identity;
}

}  // namespace skyloft::testing
