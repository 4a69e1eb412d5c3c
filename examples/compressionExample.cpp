// SPDX-License-Identifier: MIT
// Compresses a file's contents with both Huffman codecs, prints the sizes and checks that both restore the file.
#include <lumoUtils/compression.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>

using lumoUtils::LumoError;
using lumoUtils::SUCCESS;
using lumoUtils::compression::algorithm::HuffmanFixed;
using lumoUtils::compression::algorithm::HuffmanGeneric;

namespace {

// A folder of its own in the system's temporary folder, removed again when the program ends.
class ScratchFolder {
public:
    ScratchFolder() {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = std::filesystem::temp_directory_path() / ("lumo-compression-example-" + std::to_string(stamp));
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

template <typename Codec> bool roundTrip(const char* name, const std::string& contents) {
    std::string packed;
    if (Codec::compress(contents, packed) != SUCCESS) return false;
    std::string restored;
    const bool restoredOk = Codec::decompress(packed, restored) == SUCCESS && restored == contents;
    std::cout << name << ": " << contents.size() << " -> " << packed.size() << " bytes ("
              << (packed.size() * 100 + contents.size() / 2) / contents.size() << "%)"
              << (restoredOk ? ", restored" : ", NOT restored") << "\n";
    // A damaged string is refused rather than decoded into something plausible.
    packed.pop_back();
    const LumoError damaged = Codec::decompress(packed, restored);
    std::cout << name << ": without its last byte: "
              << (damaged == lumoUtils::WRONG_PARAMETERS ? "WRONG_PARAMETERS" : "unexpected result") << "\n";
    return restoredOk;
}

} // namespace

int main(int argc, char** argv) {
    // Without an argument the example writes a small text file of its own first, into a temporary folder.
    ScratchFolder scratch;
    const std::filesystem::path path = argc > 1 ? std::filesystem::path(argv[1]) : scratch.path() / "sample.txt";
    if (argc <= 1) {
        std::ofstream sample(path, std::ios::binary);
        for (int line = 1; line <= 100; ++line) {
            sample << "line " << line << ": the quick brown fox jumps over the lazy dog\n";
        }
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "cannot open " << path.string() << "\n";
        return 1;
    }
    const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (contents.empty()) {
        std::cerr << path.string() << " is empty\n";
        return 1;
    }
    const bool generic = roundTrip<HuffmanGeneric>("HuffmanGeneric", contents);
    const bool fixed = roundTrip<HuffmanFixed>("HuffmanFixed", contents);
    return generic && fixed ? 0 : 1;
}
