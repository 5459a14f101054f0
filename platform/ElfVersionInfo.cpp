/*
 * Reads one named section out of a 64-bit little-endian ELF file with positioned reads only, and
 * splits a version section into its lines. TFile holds a read-only descriptor and the size seen
 * when it was opened; every read is checked against that size, and every failure throws TElfError
 * naming the file and the reason. ReadElfSection checks the identification bytes, reads the ELF
 * header, and settles the section count and name-table index, which may be held in section header
 * 0. It then loads the name table and scans the headers in order for the first section whose name
 * matches. VersionLines works on the returned bytes alone.
 */
#include "platform/ElfVersionInfo.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

namespace platform {

namespace {

// Version data is a few hundred bytes; a section claiming more is not one
// of ours, and must not make the tool allocate whatever a file says.
constexpr std::uint64_t kMaxSectionSize = 1u << 20;

class TFile {
public:
    // The size is taken once, here; Holds and Read judge every later offset against it, so bytes
    // appended afterwards are never read.
    explicit TFile(const std::string& path) : m_path(path) {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            Fail(std::string("cannot open it: ") + std::strerror(errno));
        struct stat st {};
        if (::fstat(m_fd, &st) != 0)
            Fail(std::string("cannot read it: ") + std::strerror(errno));
        // Directories, FIFOs and devices are refused, since their st_size says nothing about how
        // many bytes pread can return.
        if (!S_ISREG(st.st_mode))
            Fail("it is not a regular file");
        m_size = static_cast<std::uint64_t>(st.st_size);
    }
    ~TFile() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;

    std::uint64_t Size() const { return m_size; }

    [[noreturn]] void Fail(const std::string& reason) const {
        throw TElfError("'" + m_path + "': " + reason);
    }

    // Whether [offset, offset + length) lies inside the file.
    bool Holds(std::uint64_t offset, std::uint64_t length) const {
        // Written as a subtraction so that huge header values cannot wrap: offset 2^64-8 with
        // length 16 would sum to 8 and pass an addition test. Checking offset first keeps m_size -
        // offset from going below zero.
        return offset <= m_size && length <= m_size - offset;
    }

    // The loop resumes after short reads and retries on EINTR. A zero return means the file ended
    // before the range Holds accepted, so it is reported as cut short; `what` names the structure
    // in the message.
    void Read(std::uint64_t offset, void* buffer, std::uint64_t length, const char* what) const {
        if (!Holds(offset, length))
            Fail(std::string("it is cut short: the ") + what + " lies beyond its end");
        auto* out = static_cast<char*>(buffer);
        while (length > 0) {
            const ssize_t got = ::pread(m_fd, out, length, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                Fail(std::string("cannot read it: ") + std::strerror(errno));
            if (got == 0)
                Fail(std::string("it is cut short: the ") + what + " lies beyond its end");
            out += got;
            offset += static_cast<std::uint64_t>(got);
            length -= static_cast<std::uint64_t>(got);
        }
    }

private:
    std::string m_path;
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

// Entries are stepped by e_shentsize, not by sizeof, so larger entries are walked correctly and
// only their leading Elf64_Shdr part is read. Read's bounds check rejects an entry beyond the
// file.
Elf64_Shdr ReadSectionHeader(const TFile& file, const Elf64_Ehdr& header, std::uint64_t index) {
    Elf64_Shdr section{};
    file.Read(header.e_shoff + index * header.e_shentsize, &section, sizeof section,
              "section table");
    return section;
}

} // namespace

std::optional<std::string> ReadElfSection(const std::string& path, std::string_view name) {
    TFile file(path);

    unsigned char ident[EI_NIDENT] = {};
    // The order of checks picks the message: a file under SELFMAG bytes, or one with the wrong
    // magic, is "not an ELF file". A file with the right magic but shorter than EI_NIDENT is "cut
    // short".
    if (file.Size() < SELFMAG)
        file.Fail("it is not an ELF file");
    file.Read(0, ident, std::min<std::uint64_t>(EI_NIDENT, file.Size()), "ELF header");
    if (std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        file.Fail("it is not an ELF file");
    if (file.Size() < EI_NIDENT)
        file.Fail("it is cut short: the ELF header lies beyond its end");
    if (ident[EI_CLASS] != ELFCLASS64)
        file.Fail("it is not a 64-bit ELF file");
    if (ident[EI_DATA] != ELFDATA2LSB)
        file.Fail("it is not a little-endian ELF file");

    // Fields are taken in the host's byte order with no conversion, so the ELFDATA2LSB test above
    // is the only byte-order check.
    Elf64_Ehdr header{};
    file.Read(0, &header, sizeof header, "ELF header");
    if (header.e_shoff == 0)
        return std::nullopt; // no section table: nothing to find
    // Entries smaller than the struct would make each read run into the next entry.
    if (header.e_shentsize < sizeof(Elf64_Shdr))
        file.Fail("its section headers have an impossible size");

    // More than 0xff00 sections, or a name table beyond that index, are
    // given in the first section header instead.
    std::uint64_t count = header.e_shnum;
    std::uint64_t namesIndex = header.e_shstrndx;
    // For example, e_shnum 0 with section 0's sh_size 70000 gives a count of 70000.
    if (count == 0 || namesIndex == SHN_XINDEX) {
        const Elf64_Shdr first = ReadSectionHeader(file, header, 0);
        if (count == 0)
            count = first.sh_size;
        if (namesIndex == SHN_XINDEX)
            namesIndex = first.sh_link;
    }
    if (count == 0)
        return std::nullopt;
    // The division keeps the multiplication from wrapping. With 64-byte entries, any count above
    // max/64 is refused before it is multiplied.
    if (count > (std::numeric_limits<std::uint64_t>::max() / header.e_shentsize) ||
        !file.Holds(header.e_shoff, count * header.e_shentsize))
        file.Fail("it is cut short: the section table lies beyond its end");
    if (namesIndex == SHN_UNDEF)
        return std::nullopt; // sections without names
    if (namesIndex >= count)
        file.Fail("its section name table index is out of range");

    const Elf64_Shdr namesSection = ReadSectionHeader(file, header, namesIndex);
    // A SHT_NOBITS section occupies no bytes in the file, so its offset and size cannot be read as
    // a name table.
    if (namesSection.sh_type == SHT_NOBITS ||
        !file.Holds(namesSection.sh_offset, namesSection.sh_size))
        file.Fail("it is cut short: the section name table lies beyond its end");
    if (namesSection.sh_size > std::numeric_limits<std::uint32_t>::max())
        file.Fail("its section name table is impossibly large");
    // Holds has already limited the allocation to the file's own size.
    std::string names(namesSection.sh_size, '\0');
    file.Read(namesSection.sh_offset, names.data(), names.size(), "section name table");

    // The first matching header wins; later sections with the same name are never looked at.
    for (std::uint64_t index = 0; index < count; ++index) {
        const Elf64_Shdr section = ReadSectionHeader(file, header, index);
        if (section.sh_name >= names.size())
            continue; // no readable name: not the section asked for
        // A name must end in a NUL inside the table; one running to the table's end is skipped.
        const std::size_t end = names.find('\0', section.sh_name);
        if (end == std::string::npos)
            continue;
        if (std::string_view(names).substr(section.sh_name, end - section.sh_name) != name)
            continue;
        // A matching section with no file bytes gives an empty string, unlike a missing section,
        // which gives nullopt.
        if (section.sh_type == SHT_NOBITS)
            return std::string();
        if (section.sh_size > kMaxSectionSize)
            file.Fail("its section " + std::string(name) + " is too large to be version data");
        std::string contents(section.sh_size, '\0');
        // The temporary string lives until the end of the full expression, so its c_str stays
        // valid for the whole Read.
        file.Read(section.sh_offset, contents.data(), contents.size(),
                  ("section " + std::string(name)).c_str());
        return contents;
    }
    return std::nullopt;
}

// Lines end at '\n' or NUL, one trailing '\r' is dropped, and empty lines are skipped. For
// example, "A=1\r\n\0\0B=2" gives "A=1" and "B=2": the NULs only flush empty lines.
std::vector<std::string> VersionLines(const std::string& section) {
    std::vector<std::string> lines;
    std::string line;
    auto flush = [&] {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
        line.clear();
    };
    for (char c : section) {
        if (c == '\n' || c == '\0')
            flush();
        else
            line += c;
    }
    // Picks up a last line that has no terminator.
    flush();
    return lines;
}

} // namespace platform
