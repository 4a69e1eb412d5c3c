// SPDX-License-Identifier: MIT
// Loads an application's settings, reads typed values, changes one, adds a section, saves and shows the file.
#include <lumoUtils/iniParser.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

using lumoUtils::SUCCESS;
using lumoUtils::iniParser::IniParser;

// Walks a settings file through a full cycle in a temporary folder: write it, load it into an
// IniParser, read and change values, save under the same name and print the result. Changes are
// made on the parser and reach the file through save, so the text shown at the end is read back
// from disk.
int main() {
    // The clock's tick count gives each run a folder name of its own.
    const auto folder =
        std::filesystem::temp_directory_path() /
        ("lumo_ini_example_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder);
    const std::string fileName = (folder / "settings.ini").string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before load opens it.
    std::ofstream(fileName) << "; Viewer settings\n"
                               "[Window]\n"
                               "width=1280\n"
                               "height=720\n"
                               "fullscreen=false\n"
                               "\n"
                               "[Network]\n"
                               "; the update server\n"
                               "host=127.0.0.1\n"
                               "port=8080\n"
                               "timeout=2.5\n";

    IniParser settings;
    if (settings.load(fileName) != SUCCESS) {
        std::cerr << "could not load " << fileName << "\n";
        return 1;
    }

    int width = 0;
    int height = 0;
    // Starts as the opposite of the file's value, so "windowed" in the output shows that the key
    // was read.
    bool fullscreen = true;
    std::string host;
    std::uint16_t port = 0;
    double timeout = 0;
    int retries = 3; // typed forms leave the value alone when the key is missing: a default
    settings.getValue("Window", "width", width);
    settings.getValue("Window", "height", height);
    settings.getValue("Window", "fullscreen", fullscreen);
    settings.getValue("Network", "host", host);
    settings.getValue("Network", "port", port);
    settings.getValue("Network", "timeout", timeout);
    // The file has no retries key, so 3 survives and is printed with "(default)".
    const bool retriesSet = settings.getValue("Network", "retries", retries) == SUCCESS;
    std::cout << "window " << width << "x" << height << (fullscreen ? ", fullscreen" : ", windowed") << "\n";
    std::cout << "server " << host << ":" << port << ", timeout " << timeout << " s, retries " << retries
              << (retriesSet ? "" : " (default)") << "\n";

    settings.setValue("Window", "width", "1920");
    settings.setValue("Audio", "volume", "7");
    if (settings.save(fileName) != SUCCESS) {
        std::cerr << "could not save " << fileName << "\n";
        return 1;
    }

    std::ifstream saved(fileName);
    std::cout << "--- settings.ini after saving\n"
              << std::string(std::istreambuf_iterator<char>(saved), std::istreambuf_iterator<char>()) << "\n---\n";
    // Windows does not delete a file that is still open, so the stream is closed before its folder
    // is removed.
    saved.close();
    std::filesystem::remove_all(folder);
    return 0;
}
