// A small HTTP client for the web server's tests: raw requests over a TCP
// connection, so that a test can also send what no browser would.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

struct TReply {
    int status = 0; // 0: the server closed without an answer
    std::map<std::string, std::string> headers; // names lower-case
    std::string body;
};

// Sends the text as is and reads the answer until the server closes.
TReply SendRaw(unsigned short port, const std::string& text);

// A request with the usual header lines; extra lines end in "\r\n".
TReply Request(unsigned short port, const std::string& method, const std::string& target,
               const std::string& extraHeaders = {}, const std::string& body = {});

// A connection kept open, for streams and slow clients.
class TOpenConnection {
public:
    explicit TOpenConnection(unsigned short port);
    void Send(const std::string& text);
    // What arrived until the text was seen or the time ran out; "closed"
    // tells whether the server closed the connection.
    std::string ReadUntil(const std::string& text, std::chrono::milliseconds timeout);
    bool Closed() const { return m_closed; }

private:
    boost::asio::io_context m_io;
    boost::asio::ip::tcp::socket m_socket;
    std::string m_received;
    bool m_closed = false;
};
