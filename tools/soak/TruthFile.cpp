/*
 * Turns a simulator's truth log into LineTruth records, one text line at a time: a time, a kind,
 * then either a sensor code change or a hex frame. Received frames give status requests and arming
 * maps and remember the latest request; each sent status reply is paired with that request and
 * checked as the master would. A cut final line is tolerated so a killed simulator's log still
 * reads.
 */
#include "tools/soak/TruthFile.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "protocol/TremloFrame.h"

namespace soak {

namespace tf = tremlo_frame;

namespace {

// Reads two hex digits per byte: "0a1F" gives {0x0A, 0x1F}. An odd length fails; an empty string
// gives no bytes and succeeds.
bool ParseHex(const std::string& hex, std::vector<std::uint8_t>& bytes) {
    if (hex.size() % 2)
        return false;
    bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(hex.c_str() + i, "%2x", &value) != 1)
            return false;
        bytes.push_back(std::uint8_t(value));
    }
    return true;
}

} // namespace

bool ReadTruthFile(const std::string& path, LineTruth& line, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::optional<Request> lastRequest;
    std::vector<std::uint8_t> bytes;
    std::string text;
    for (int lineNo = 1; std::getline(in, text); ++lineNo) {
        std::istringstream fields(text);
        double time = 0;
        std::string kind;
        if (!(fields >> time >> kind)) {
            // A simulator killed while writing leaves a cut last line.
            if (in.peek() == EOF)
                break;
            error = path + ":" + std::to_string(lineNo) + ": not understood";
            return false;
        }
        if (kind == "code") {
            CodeChange c;
            c.time = time;
            // An incomplete code line ends the reading there, keeping everything read so far.
            if (!(fields >> c.panel >> c.sensorLine >> c.sensor >> c.code))
                break;
            line.changes.push_back(c);
            continue;
        }
        std::string hex;
        if ((kind != "rx" && kind != "tx") || !(fields >> hex) || !ParseHex(hex, bytes)) {
            if (in.peek() == EOF)
                break;
            error = path + ":" + std::to_string(lineNo) + ": not understood";
            return false;
        }
        if (kind == "rx") {
            // Frames shorter than the overhead are ignored, so bytes[1] and bytes[3] below are in
            // range.
            if (bytes.size() < tf::kFrameOverhead)
                continue;
            const std::uint8_t code = bytes[1];
            const int address = bytes[3];
            if (code == tf::kCmdStatusRequest) {
                lastRequest = Request{time, address};
                line.requests.push_back(*lastRequest);
            } else if (code == tf::kCmdArmingMap &&
                       bytes.size() >= tf::kHeaderSize + 2 * tf::kArmingLineBytes) {
                ArmingMap map;
                map.time = time;
                map.panel = address;
                // An arming map also counts as the last request, so a status reply after it is
                // paired with the map's panel.
                lastRequest = Request{time, address};
                for (int l = 0; l < 2; ++l)
                    for (int s = 0; s < kSensorsPerLine; ++s) {
                        const std::uint8_t bits =
                            bytes[tf::kHeaderSize + std::size_t(l) * tf::kArmingLineBytes +
                                  std::size_t(s / 8)];
                        // Armed flags are packed eight to a byte: sensor 10 reads bit 2 of the
                        // line's second byte.
                        map.armed[std::size_t(l * kSensorsPerLine + s)] = bits & (1u << (s % 8));
                    }
                line.maps.push_back(map);
            }
            continue;
        }
        // A status reply answers the last request on the line: the master
        // sends the next one only after this one's time-out.
        if (bytes.size() < 3 || bytes[1] != tf::kReplyStatus || !lastRequest ||
            lastRequest->time > time)
            continue;
        Reply reply;
        reply.sent = time;
        reply.requested = lastRequest->time;
        reply.panel = lastRequest->panel;
        // A zeroed command naming the request's panel lets CheckReply judge the reply as the
        // master would.
        TTremloCmd pending{};
        pending.Address = std::uint8_t(lastRequest->panel);
        pending.Code = tf::kCmdStatusRequest;
        // A clean reply must pass CheckReply, echo the requested panel and have exactly the status
        // length; unclean replies are still recorded, with default codes.
        reply.clean = CheckReply(bytes, &pending) == ReplyCheck::Valid &&
                      bytes[3] == lastRequest->panel &&
                      bytes.size() == tf::kHeaderSize + tf::kStatusLength + 1;
        if (reply.clean)
            for (int l = 0; l < 2; ++l)
                for (int s = 0; s < kSensorsPerLine; ++s) {
                    const std::uint8_t b =
                        bytes[tf::kHeaderSize + std::size_t(l) * tf::kStatusLineBytes +
                              std::size_t(s / 2)];
                    // Codes are packed two to a byte, odd sensors in the high nibble: sensor 5 is
                    // the high nibble of the line's third byte.
                    reply.codes[std::size_t(l * kSensorsPerLine + s)] =
                        std::uint8_t(s % 2 ? b >> 4 : b & 0x0F);
                }
        line.replies.push_back(reply);
    }
    return true;
}

} // namespace soak
