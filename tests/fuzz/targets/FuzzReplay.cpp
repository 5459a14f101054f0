// Runs a fuzz target without libFuzzer: every file of the given directories
// goes through its LLVMFuzzerTestOneInput once, in name order, in one
// process as the fuzzer would. The first directory is the target's corpus
// and must hold inputs; the others (kept crash reproducers) may be missing.
// A broken invariant or a sanitizer report ends the program abnormally.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> FilesOf(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [REPRODUCER_DIR...]\n", argv[0]);
        return 2;
    }
    std::size_t total = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path dir = argv[i];
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) {
            if (i == 1) {
                std::fprintf(stderr, "no corpus directory %s\n", argv[i]);
                return 1;
            }
            continue;
        }
        const auto files = FilesOf(dir);
        if (i == 1 && files.empty()) {
            std::fprintf(stderr, "the corpus %s is empty\n", argv[i]);
            return 1;
        }
        for (const auto& file : files) {
            const auto bytes = ReadAll(file);
            // A block of exactly the file's size (never null, even when
            // empty), so that reading past the input is caught by the address
            // sanitizer when it is on.
            const auto input = std::make_unique<std::uint8_t[]>(bytes.size());
            std::copy(bytes.begin(), bytes.end(), input.get());
            std::fprintf(stderr, "%s\n", file.c_str());
            LLVMFuzzerTestOneInput(input.get(), bytes.size());
        }
        std::printf("%zu inputs from %s\n", files.size(), argv[i]);
        total += files.size();
    }
    std::printf("%zu inputs replayed\n", total);
    return 0;
}
