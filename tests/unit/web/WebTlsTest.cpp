// The server over TLS: a certificate made for the test, a client that
// speaks TLS to it, and the session cookie marked Secure.
#include "WebFixture.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio/ssl.hpp>

#include "platform/web/ServeOptions.h"

namespace {

// A self-signed certificate and its key as PEM files in dir.
void MakeCertificate(const std::filesystem::path& dir) {
    // An EC key on the P-256 curve; ASSERT in this void function returns early on failure, before
    // any file is written.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    ASSERT_NE(key, nullptr);
    X509* certificate = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // Valid from now for 3600 s, one hour, which is enough for one test.
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer equals subject and the key signs its own certificate, making it self-signed, hence
    // verify_none in the client.
    X509_set_issuer_name(certificate, name);
    ASSERT_GT(X509_sign(certificate, key, EVP_sha256()), 0);
    FILE* out = std::fopen((dir / "cert.pem").c_str(), "w");
    PEM_write_X509(out, certificate);
    std::fclose(out);
    out = std::fopen((dir / "key.pem").c_str(), "w");
    // The null cipher and password write the key unencrypted, so the server can load it without a
    // passphrase.
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
    X509_free(certificate);
    EVP_PKEY_free(key);
}

std::string TlsExchange(unsigned short port, const std::string& request) {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.set_verify_mode(asio::ssl::verify_none); // the test's own certificate
    asio::ssl::stream<asio::ip::tcp::socket> stream(io, context);
    stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    stream.handshake(asio::ssl::stream_base::client);
    asio::write(stream, asio::buffer(request));
    std::string received;
    char buffer[4096];
    boost::system::error_code error;
    // Reads until any error, end of stream and TLS shutdown trouble alike, and returns the raw
    // text without parsing it.
    while (!error) {
        const std::size_t n = stream.read_some(asio::buffer(buffer), error);
        received.append(buffer, n);
    }
    return received;
}

} // namespace

TEST_F(WebTest, OverTlsTheSessionCookieIsSecureAndPlainHttpGetsNoAnswer) {
    MakeCertificate(m_dir);
    platform::web::TServeOptions options;
    options.tlsCert = (m_dir / "cert.pem").string();
    options.tlsKey = (m_dir / "key.pem").string();
    auto store = std::make_shared<platform::TPlatformStore>(
        platform::TDatabase::Open(m_dbPath, platform::TDatabase::OpenMode::Existing));
    // The same steps as Start except that Listen gets a TLS context; TearDown stops this thread as
    // usual.
    m_app = std::make_unique<platform::web::TWebApp>(m_io, store, m_settings);
    m_app->Listen({boost::asio::ip::make_address("127.0.0.1"), 0},
                  platform::web::MakeTlsContext(options));
    m_port = m_app->Port();
    m_thread = std::thread([this] { m_io.run(); });

    const std::string body = R"({"user": "op", "password": "op pass"})";
    const std::string reply =
        TlsExchange(m_port, "POST /api/login HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                            "Content-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(reply.compare(0, 15, "HTTP/1.1 200 OK"), 0) << reply;
    // 28800 s is 8 hours; Secure, absent in the plain-HTTP login test, must appear here.
    EXPECT_NE(reply.find("HttpOnly; SameSite=Strict; Max-Age=28800; Secure"), std::string::npos)
        << reply;
    // Plain HTTP to the TLS port gets no HTTP/1.1 answer, which ParseReply reports as status 0.
    EXPECT_EQ(Request(m_port, "GET", "/login.html").status, 0);

    // A key path that does not exist must make building the context throw.
    options.tlsKey = (m_dir / "missing.pem").string();
    EXPECT_THROW(platform::web::MakeTlsContext(options), platform::web::TServeOptionError);
}
