// How 'korvath-host serve' listens: the address, and whether it may listen
// there as asked (anything past the loopback speaks TLS unless told not to).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

namespace platform::web {

struct TServeOptions {
    std::string listen = "127.0.0.1:8080";
    std::string tlsCert;
    std::string tlsKey;
    bool insecure = false; // allow plain HTTP past the loopback
};

class TServeOptionError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// "127.0.0.1:8080", "[::1]:8080", "0.0.0.0:443"; port 0 picks a free one.
boost::asio::ip::tcp::endpoint ParseListenAddress(const std::string& text);

// Raises TServeOptionError for a certificate without a key (or the other
// way round) and for a listener past the loopback without TLS unless
// insecure is set.
void CheckListenSecurity(const TServeOptions& options,
                         const boost::asio::ip::tcp::endpoint& endpoint);

// The server's TLS context from the PEM files; none without them. Raises
// TServeOptionError when they cannot be read or do not match.
std::shared_ptr<boost::asio::ssl::context> MakeTlsContext(const TServeOptions& options);

} // namespace platform::web
