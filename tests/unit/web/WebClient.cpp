#include "WebClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <cctype>
#include <sys/socket.h>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Input that does not start with "HTTP/1.1 " or lacks the blank line after the head yields a
// default TReply with status 0.
TReply ParseReply(const std::string& text) {
    TReply reply;
    const std::size_t headEnd = text.find("\r\n\r\n");
    if (text.compare(0, 9, "HTTP/1.1 ") != 0 || headEnd == std::string::npos)
        return reply;
    // In "HTTP/1.1 404 Not Found" the three digits are characters 9 to 11, giving 404.
    reply.status = std::stoi(text.substr(9, 3));
    std::size_t start = text.find("\r\n") + 2;
    while (start < headEnd) {
        const std::size_t end = text.find("\r\n", start);
        const std::string line = text.substr(start, end - start);
        const std::size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        // So "Content-Type: text/html" is stored as "content-type" with value "text/html"; a
        // repeated name keeps only its last value.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        reply.headers[name] = value;
        start = end + 2;
    }
    reply.body = text.substr(headEnd + 4);
    return reply;
}

} // namespace

TReply SendRaw(unsigned short port, const std::string& text) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    boost::system::error_code error;
    asio::write(socket, asio::buffer(text), error);
    std::string received;
    char buffer[4096];
    for (;;) {
        const std::size_t n = socket.read_some(asio::buffer(buffer), error);
        received.append(buffer, n);
        if (error)
            break;
    }
    return ParseReply(received);
}

TReply Request(unsigned short port, const std::string& method, const std::string& target,
               const std::string& extraHeaders, const std::string& body) {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                       "Connection: close\r\n" + extraHeaders;
    // A POST always gets a length, "Content-Length: 0" when its body is empty; other methods get
    // one only when they carry a body.
    if (!body.empty() || method == "POST")
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    return SendRaw(port, text);
}

TOpenConnection::TOpenConnection(unsigned short port) : m_socket(m_io) {
    m_socket.connect({asio::ip::make_address("127.0.0.1"), port});
}

void TOpenConnection::Send(const std::string& text) {
    boost::system::error_code error;
    asio::write(m_socket, asio::buffer(text), error);
}

std::string TOpenConnection::ReadUntil(const std::string& text,
                                       std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_closed && m_received.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        // The time left becomes the receive timeout, so no recv blocks past the deadline: 1250 ms
        // left gives 1 s and 250000 µs.
        timeval wait{static_cast<time_t>(left.count() / 1000),
                     static_cast<suseconds_t>(left.count() % 1000 * 1000)};
        ::setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buffer[4096];
        const ssize_t n = ::recv(m_socket.native_handle(), buffer, sizeof buffer, 0);
        // A result of 0 means the server closed; a timeout or interruption just loops to recheck
        // the deadline, and any other error also counts as closed.
        if (n == 0)
            m_closed = true;
        else if (n > 0)
            m_received.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            m_closed = true;
    }
    return m_received;
}
