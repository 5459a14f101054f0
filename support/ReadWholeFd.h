// Reading what a file descriptor holds to its end: interrupted reads are
// retried, and a bound keeps a file that is no such file from filling the
// memory. Header-only: the platform, which links no other support code,
// reads its files this way too.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace support {

// Appends to text until the end, or until limit bytes were read (the rest
// is left unread). Answers 0, or the errno of a failed read.
inline int ReadWholeFd(int fd, std::string& text, std::size_t limit = SIZE_MAX) {
    char buffer[65536];
    std::size_t taken = 0;
    while (taken < limit) {
        const std::size_t want = std::min(sizeof buffer, limit - taken);
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        taken += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace support
