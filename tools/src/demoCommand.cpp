// SPDX-License-Identifier: MIT
// lumo demo: every library at work in one process, on loopback, with nothing to set up.
#include "commands.hpp"

#include "commandLine.hpp"
#include "fileSender.hpp"
#include "fileServer.hpp"
#include "progress.hpp"

#include <lumoUtils/iniParser.hpp>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace lumoUtils::tool {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using iniParser::IniDialect;
using iniParser::IniParser;

constexpr std::uint32_t sizeLimitMiB = 1024;
// Longest wait for the server's report once sending is done. TCP rows use it too.
constexpr std::chrono::seconds udpArrivalWait{20};

// One line of the final table. `result` is "ok" or the reason for the failure, and the exit status
// depends on that exact text.
struct Row {
    std::string transfer;
    std::uint64_t bytes = 0;
    std::uint64_t wireBytes = 0;
    double seconds = 0;
    std::string result;
};

// A folder of our own under the system's temporary folder, removed with its content at the end.
class DemoFolder {
public:
    DemoFolder() {
        std::random_device random;
        // Two random numbers in the name keep demos that run at the same time apart.
        root_ = fs::temp_directory_path() / ("lumo-demo-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(root_);
    }
    ~DemoFolder() {
        std::error_code ignored;
        // The error_code overload does not throw on a failed removal, which matters in a
        // destructor.
        fs::remove_all(root_, ignored);
    }
    DemoFolder(const DemoFolder&) = delete;
    DemoFolder& operator=(const DemoFolder&) = delete;
    std::string path(const std::string& name) const { return (root_ / name).string(); }

private:
    fs::path root_;
};

// Text of words, the kind of data the codecs are for, so the compressed column means something.
std::string sampleText(std::uint64_t size) {
    static const char* const words[] = {"lumo ",   "sends ", "packets ", "over ",  "loopback ", "and ",
                                        "checks ", "every ", "byte ",    "of ",    "the ",      "sample, ",
                                        "then ",   "packs ", "it\n",     "again. "};
    std::string text;
    // The loop can overshoot by part of one word, and the longest has 9 characters, so 16 spare
    // bytes avoid a reallocation at the end.
    text.reserve(static_cast<std::size_t>(size) + 16);
    // The fixed seed gives the same text on each run, which keeps the compressed sizes comparable.
    std::uint32_t state = 12345;
    while (text.size() < size) {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so higher ones choose the
        // word. The first state is 87628868; shifted right by 20 it is 83, and 83 % 16 = 3 picks
        // "over ".
        text += words[(state >> 20) % (sizeof words / sizeof words[0])];
    }
    // Cuts the last word so that the size is exact. A size of 0 skips the loop and gives an empty
    // text.
    text.resize(static_cast<std::size_t>(size));
    return text;
}

std::string readAll(const std::string& path) {
    // Binary mode keeps line ends as they are, or the comparison with the original could fail on
    // Windows. A file that cannot be opened reads as an empty string.
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

struct Settings {
    std::string host;
    std::uint32_t sizeMiB = 0;
    std::vector<std::string> codecs;
};

// Writes the demo's configuration, then reads it back as an application would.
bool configure(const std::string& file, std::uint32_t sizeMiB, Settings& settings, std::string& error) {
    IniParser written(IniDialect::Common);
    written.setValue("transfer", "host", "127.0.0.1");
    written.setValue("transfer", "size_mib", std::to_string(sizeMiB));
    written.setValue("transfer", "codecs", "none generic fixed");
    if (written.save(file) != SUCCESS) {
        error = "cannot write " + file;
        return false;
    }
    // A second parser object makes sure that the values come from the file and not from the memory
    // of the one that wrote it.
    IniParser read(IniDialect::Common);
    std::string codecs;
    if (read.load(file) != SUCCESS || read.getValue("transfer", "host", settings.host) != SUCCESS ||
        read.getValue("transfer", "size_mib", settings.sizeMiB) != SUCCESS ||
        read.getValue("transfer", "codecs", codecs) != SUCCESS) {
        error = "cannot read " + file + " back";
        return false;
    }
    // Splits the list at blanks, so "none generic fixed" becomes three entries and each server
    // gets three transfers.
    std::istringstream names(codecs);
    for (std::string name; names >> name;)
        settings.codecs.push_back(name);
    return true;
}

// Runs one server with its poll loop on a thread, and lets the demo wait for a file's report.
class DemoServer {
public:
    DemoServer(bool udp, const std::string& folder) {
        ServeOptions options;
        // Port 0 lets the system choose a free port, so port() is useful only after start().
        options.port = 0;
        options.udp = udp;
        options.folder = folder;
        // The callback stores reports under the mutex because the main thread searches the same
        // list in reportFor. It captures `this`, so the object must stay at its address; copying
        // is deleted above all for that.
        server_ = FileServer::create(options, [this](const FileReport& report) {
            const std::lock_guard<std::mutex> lock(mutex_);
            reports_.push_back(report);
            arrived_.notify_all();
        });
    }
    ~DemoServer() { stop(); }
    DemoServer(const DemoServer&) = delete;
    DemoServer& operator=(const DemoServer&) = delete;

    bool start(std::string& error) {
        if (!server_->start(error)) return false;
        // The thread starts only after the server has, so a failed start leaves nothing to join.
        poller_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!stopping_) {
                // The mutex must be free during poll(): the report callback locks it too, and
                // locking a std::mutex twice on one thread is not allowed.
                lock.unlock();
                server_->poll();
                lock.lock();
                // Pauses up to 50 ms between polls, but ends early when stop() is called. The
                // predicate looks only at stopping_, so a new report does not shorten the pause.
                arrived_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopping_; });
            }
        });
        return true;
    }
    std::uint16_t port() const { return server_->port(); }

    // The server's report for `name`, waiting at most `timeout` for it.
    bool reportFor(const std::string& name, std::chrono::seconds timeout, FileReport& found) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The list is searched before the first wait, so a report that came in while the sender
        // was still busy is found at once. Reports are never removed and the first match wins, so
        // each transfer to a server needs its own name.
        return arrived_.wait_for(lock, timeout, [&] {
            for (const FileReport& report : reports_) {
                if (report.name != name) continue;
                found = report;
                return true;
            }
            return false;
        });
    }

    void stop() {
        {
            // The flag is set under the mutex so that the poller cannot miss the change between
            // testing it and going to sleep.
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        arrived_.notify_all();
        // The poller is joined before the server stops, so poll() never runs on a stopped server.
        // After a failed start there is no thread, and joinable() is false.
        if (poller_.joinable()) poller_.join();
        server_->stop();
    }

private:
    std::unique_ptr<FileServer> server_;
    std::mutex mutex_; // guards reports_ and stopping_
    std::condition_variable arrived_;
    std::vector<FileReport> reports_;
    bool stopping_ = false;
    std::thread poller_;
};

Row transferOnce(DemoServer& server, bool udp, const std::string& codecText, const Settings& settings,
                 const std::string& source, const std::string& original, const std::string& folder) {
    Row row;
    row.transfer = std::string(udp ? "udp " : "tcp ") + codecText;
    row.bytes = original.size();
    SendOptions options;
    options.host = settings.host;
    options.port = server.port();
    options.udp = udp;
    codecFromName(codecText, options.codec);
    // Gives names such as "sample-tcp-generic.txt", distinct for each row, which reportFor relies
    // on.
    options.as = "sample-" + std::string(udp ? "udp-" : "tcp-") + codecText + ".txt";
    SendReport sent;
    std::string error;
    const auto start = Clock::now();
    // When this fails, the row keeps zero seconds and zero wire bytes, and the error text becomes
    // its result.
    if (!sendFiles(
            options, {source}, [&sent](const SendReport& report) { sent = report; }, error)) {
        row.result = error;
        return row;
    }
    row.wireBytes = sent.wireBytes;
    FileReport received;
    // The checks follow the data: sender, arrival, the server's verdict, then the bytes on disk.
    // The first one that fails names the result.
    if (!sent.ok) {
        row.result = sent.reason;
    } else if (!server.reportFor(options.as, udpArrivalWait, received)) {
        row.result = "not received";
    } else if (!received.ok) {
        row.result = received.reason;
    } else if (readAll(folder + "/" + options.as) != original) {
        row.result = "bytes differ";
    } else {
        row.result = "ok";
    }
    // The time covers sending, waiting for the report and reading the file back for the
    // comparison.
    row.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return row;
}

} // namespace

int demoCommand(const std::vector<std::string>& words) {
    // Must be declared before `line`, which keeps a pointer to it.
    argParser::Variable<std::uint32_t> sizeOption("size", "", "MiB", false, false, 8);
    CommandLine line("demo", "lumo demo [--size MIB]",
                     "Writes a sample INI configuration into a temporary folder and reads it back, starts a TCP and a\n"
                     "UDP server on free loopback ports, sends a generated file of MIB MiB through each, with each\n"
                     "codec, checks every byte, removes its files and prints one table. Exits with 0 only when every\n"
                     "row passed.");
    line.describe(sizeOption, "--size MIB", "size of the generated file (default 8, at most 1024)");
    if (const int status = line.parse(words); status != EXIT_OK || line.helpAsked())
        return line.helpAsked() ? line.printUsage() : status;
    if (!line.operands().empty()) return line.usageError("takes no operands");
    // Checked after parse(), so a size from the configuration file is limited as well.
    if (sizeOption.getValue() > sizeLimitMiB) return line.usageError("--size is at most 1024");

    // Declared before the servers and therefore destroyed after them. Its destructor also cleans
    // up on the early returns below.
    DemoFolder folder;
    Settings settings;
    std::string error;
    if (!configure(folder.path("demo.ini"), sizeOption.getValue(), settings, error))
        return line.fail(EXIT_FAILED, error);
    std::printf("configuration %s read back: host %s, %u MiB, codecs", folder.path("demo.ini").c_str(),
                settings.host.c_str(), static_cast<unsigned>(settings.sizeMiB));
    for (const std::string& codec : settings.codecs)
        std::printf(" %s", codec.c_str());
    std::printf("\n");

    // A shift by 20 turns MiB into bytes: 8 becomes 8388608. The value is widened to 64 bits
    // before the shift.
    const std::string original = sampleText(static_cast<std::uint64_t>(settings.sizeMiB) << 20);
    const std::string source = folder.path("sample.txt");
    {
        // The inner scope closes the stream, so the whole file is on disk before a sender opens
        // it.
        std::ofstream out(source, std::ios::binary);
        out.write(original.data(), static_cast<std::streamsize>(original.size()));
        if (!out) return line.fail(EXIT_FAILED, "cannot write " + source);
    }

    std::vector<Row> rows;
    // TCP runs first, then UDP. Each server lives for one pass and is stopped before the next one
    // starts.
    for (const bool udp : {false, true}) {
        const std::string received = folder.path(udp ? "udp" : "tcp");
        fs::create_directories(received);
        DemoServer server(udp, received);
        if (!server.start(error)) return line.fail(EXIT_FAILED, error);
        for (const std::string& codec : settings.codecs)
            rows.push_back(transferOnce(server, udp, codec, settings, source, original, received));
    }

    bool allPassed = true;
    std::printf("\n%-14s %12s %12s %9s  %s\n", "transfer", "bytes", "compressed", "MB/s", "result");
    for (const Row& row : rows) {
        std::printf("%-14s %12llu %12llu %9.1f  %s\n", row.transfer.c_str(), static_cast<unsigned long long>(row.bytes),
                    static_cast<unsigned long long>(row.wireBytes), megabytesPerSecond(row.bytes, row.seconds),
                    row.result.c_str());
        // One row that is not "ok" is enough to turn the final line and the exit status into a
        // failure.
        allPassed = allPassed && row.result == "ok";
    }
    std::printf("\n%s\n", allPassed ? "every row passed; temporary files removed" : "some rows FAILED");
    std::fflush(stdout);
    return allPassed ? EXIT_OK : EXIT_FAILED;
}

} // namespace lumoUtils::tool
