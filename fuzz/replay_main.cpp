// Runs a fuzz target over saved inputs without libFuzzer, so that every build
// replays the seed corpus and the inputs that once found a fault. Arguments
// are files or directories (their regular files, names starting with a dot
// skipped, in name order). Fails when an argument cannot be read or nothing
// was replayed; a fault in the target aborts as it would under the fuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

namespace fs = std::filesystem;

bool ReadFile(const fs::path &path, std::vector<uint8_t> *contents) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    contents->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool Collect(const fs::path &argument, std::vector<fs::path> *files) {
    std::error_code error;
    if (fs::is_regular_file(argument, error)) {
        files->push_back(argument);
        return true;
    }
    if (!fs::is_directory(argument, error)) {
        return false;
    }
    std::vector<fs::path> found;
    for (const fs::directory_entry &entry : fs::directory_iterator(argument, error)) {
        if (entry.is_regular_file() && entry.path().filename().string().rfind('.', 0) != 0) {
            found.push_back(entry.path());
        }
    }
    if (error) {
        return false;
    }
    std::sort(found.begin(), found.end());
    files->insert(files->end(), found.begin(), found.end());
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        if (!Collect(argv[i], &files)) {
            std::fprintf(stderr, "replay: cannot read %s\n", argv[i]);
            return 2;
        }
    }
    std::vector<uint8_t> contents;
    for (const fs::path &file : files) {
        if (!ReadFile(file, &contents)) {
            std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
            return 2;
        }
        std::fprintf(stderr, "replay: %s (%zu bytes)\n", file.c_str(), contents.size());
        // A copy of exactly the file's size, so that a read past its end is
        // seen by the address checker as under the fuzzer (which also hands
        // an empty input as a valid pointer).
        static const uint8_t kEmpty = 0;
        const std::vector<uint8_t> input(contents);
        LLVMFuzzerTestOneInput(input.empty() ? &kEmpty : input.data(), input.size());
    }
    if (files.empty()) {
        std::fprintf(stderr, "replay: no inputs\n");
        return 2;
    }
    std::printf("replay: %zu inputs passed\n", files.size());
    return 0;
}
