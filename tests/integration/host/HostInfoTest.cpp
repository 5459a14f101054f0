// korvath-host info: a library's version data read from its file, and the
// files it must refuse without reading past their end.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "HostProcess.h"

namespace {

using hosttest::TRunResult;
using Bytes = std::string;

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file in binary mode; a file that cannot be opened gives an empty string.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TRunResult Info(const std::string& path) {
    // Runs info on the path alone, with no --db.
    return hosttest::Run(KORVATH_HOST_PATH, {"info", path});
}

TEST(HostInfoTest, PrintsTheDriverLibrarysVersionData) {
    const TRunResult info = Info(TREMLO_DRIVER_PATH);
    EXPECT_EQ(info.exitCode, 0) << info.err;
    // The whole stdout must match exactly: seven lines in this order, Cyrillic text included, each
    // ending in a newline.
    EXPECT_EQ(info.out, "FileVersion=1.0.1.9229\n"
                        "ProductVersion=1.0\n"
                        "InternalName=TremloDrv\n"
                        "Language=0419\n"
                        "CodePage=1251\n"
                        "FileDescription=Библиотека драйвера \"Korvath-2 - Tremlo\"\n"
                        "ProductName=Драйвер Korvath-2 - Tremlo\n");
}

TEST(HostInfoTest, ALibraryWithoutVersionDataSaysSo) {
    const TRunResult info = Info(KCOMM_PATH);
    // Exit code 1 and an empty stdout, with the reason on stderr only.
    EXPECT_EQ(info.exitCode, 1);
    EXPECT_EQ(info.out, "");
    EXPECT_NE(info.err.find("has no version data"), std::string::npos) << info.err;
}

// Damaged or foreign files, made from the driver library's own bytes.
TEST(HostInfoTest, RefusesFilesThatAreNotWholeElfLibraries) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Bytes library = ReadAll(TREMLO_DRIVER_PATH);
    // The library must be larger than a 64-bit ELF header, or the copy below would read past its
    // bytes.
    ASSERT_GT(library.size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr header{};
    std::memcpy(&header, library.data(), sizeof header);

    // Each patched case copies the whole library and overwrites only its header. The rest stays a
    // valid library, so the changed field alone causes the refusal.
    auto patched = [&](auto change) {
        Bytes bytes = library;
        Elf64_Ehdr h = header;
        change(h);
        std::memcpy(bytes.data(), &h, sizeof h);
        return bytes;
    };
    struct TCase {
        const char* name;
        std::function<Bytes()> make;
        const char* reason;
    };
    // e_shoff set 8 bytes before the end leaves no room for the section table. e_shstrndx equal to
    // e_shnum is one past the last section. An e_shentsize of 8 is far below the 64 bytes of an
    // Elf64_Shdr.
    const TCase cases[] = {
        {"empty", [] { return Bytes(); }, "not an ELF file"},
        {"text", [] { return Bytes("Name=Value\n"); }, "not an ELF file"},
        {"magic only", [&] { return library.substr(0, 10); }, "cut short"},
        {"header only", [&] { return library.substr(0, sizeof(Elf64_Ehdr)); }, "cut short"},
        {"cut before its end", [&] { return library.substr(0, library.size() - 100); },
         "cut short"},
        {"32-bit", [&] { return patched([](Elf64_Ehdr& h) { h.e_ident[EI_CLASS] = ELFCLASS32; }); },
         "not a 64-bit ELF file"},
        {"section table beyond the end",
         [&] { return patched([&](Elf64_Ehdr& h) { h.e_shoff = library.size() - 8; }); },
         "cut short"},
        {"name table index out of range",
         [&] { return patched([](Elf64_Ehdr& h) { h.e_shstrndx = h.e_shnum; }); }, "out of range"},
        {"section headers too small",
         [&] { return patched([](Elf64_Ehdr& h) { h.e_shentsize = 8; }); }, "impossible size"},
    };
    for (const TCase& c : cases) {
        // SCOPED_TRACE puts the case name in any failure message from this iteration.
        SCOPED_TRACE(c.name);
        // Each case gets its own file, named after the case, in the scratch folder.
        const std::string path = dir.filePath(c.name).toStdString();
        std::ofstream(path, std::ios::binary) << c.make();
        const TRunResult info = Info(path);
        EXPECT_EQ(info.exitCode, 1);
        EXPECT_EQ(info.out, "");
        EXPECT_NE(info.err.find(c.reason), std::string::npos) << info.err;
    }

    // A missing path and a directory are refused with their own messages.
    const TRunResult missing = Info(dir.filePath("missing.so").toStdString());
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot open it"), std::string::npos) << missing.err;
    const TRunResult directory = Info(dir.path().toStdString());
    EXPECT_EQ(directory.exitCode, 1);
    EXPECT_NE(directory.err.find("not a regular file"), std::string::npos) << directory.err;
}

} // namespace
