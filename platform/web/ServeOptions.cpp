/*
 * Turns the serve options into a listening endpoint and a TLS context, and refuses settings that
 * would expose the page in the clear. ParseListenAddress yields the endpoint, and
 * CheckListenSecurity then judges it by its address. MakeTlsContext reads the PEM files only when
 * a certificate is named; otherwise it returns null, and the caller serves plain HTTP.
 */
#include "platform/web/ServeOptions.h"

#include <charconv>

namespace platform::web {

namespace asio = boost::asio;

asio::ip::tcp::endpoint ParseListenAddress(const std::string& text) {
    // The last colon splits host from port, so colons inside an IPv6 host survive: in "[::1]:8080"
    // the colon at index 5 gives host "[::1]" and port "8080". A leading colon (no host) or a
    // trailing one (no port) is refused.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        throw TServeOptionError("'" + text + "' is not ADDRESS:PORT");
    std::string host = text.substr(0, colon);
    if (host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string portText = text.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The whole text must be one number: "80x" stops early and "70000" is past the 16-bit range.
    if (error != std::errc() || end != portText.data() + portText.size() || port > 65535)
        throw TServeOptionError("'" + portText + "' is not a port number (0 to 65535)");
    boost::system::error_code parseError;
    const auto address = asio::ip::make_address(host, parseError);
    if (parseError)
        throw TServeOptionError("'" + host + "' is not an IP address");
    return {address, static_cast<unsigned short>(port)};
}

void CheckListenSecurity(const TServeOptions& options, const asio::ip::tcp::endpoint& endpoint) {
    if (options.tlsCert.empty() != options.tlsKey.empty())
        throw TServeOptionError("--tls-cert and --tls-key go together");
    // Any one of a certificate, a loopback address or the insecure flag is enough here; the
    // pairing check above has already run.
    if (!options.tlsCert.empty() || endpoint.address().is_loopback() || options.insecure)
        return;
    throw TServeOptionError("listening on " + endpoint.address().to_string() +
                            " (not the loopback) needs --tls-cert and --tls-key: the page's "
                            "passwords and states would cross the network in the clear "
                            "(--insecure allows it anyway)");
}

std::shared_ptr<asio::ssl::context> MakeTlsContext(const TServeOptions& options) {
    if (options.tlsCert.empty())
        return nullptr;
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    // With SSLv2, SSLv3, TLS 1.0 and TLS 1.1 switched off, only TLS 1.2 and later remain.
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
    boost::system::error_code error;
    context->use_certificate_chain_file(options.tlsCert, error);
    if (error)
        throw TServeOptionError("cannot use the certificate '" + options.tlsCert +
                                "': " + error.message());
    context->use_private_key_file(options.tlsKey, asio::ssl::context::pem, error);
    if (error)
        throw TServeOptionError("cannot use the key '" + options.tlsKey + "': " + error.message());
    return context;
}

} // namespace platform::web
