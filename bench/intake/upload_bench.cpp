// A whole 100 MB ZIP of HTML notes through POST /api/ingest over loopback, end to end:
// intake_upload_bench <sample library>
#include "apps/components.h"
#include "bench/intake/common.h"
#include "core/env.h"
#include "core/zip_archive.h"
#include "service/app.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: intake_upload_bench <sample library>\n";
        return 2;
    }
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "orvant-upload-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return 1;
    const fs::path dir = pattern;
    // Both variables have to be set before apps::system() reads the settings, so that the upload
    // lands in the temporary folder and not in the user's own library.
    orvant::env::set("ORVANT_PRO_DATA_DIR", dir.string());
    orvant::env::set("ORVANT_LIBRARY_DIR", (dir / "library").string());

    const auto pages = orvant::intake::bench::html_pages(argv[1]);
    orvant::zip::Writer writer;
    std::size_t total = 0, members = 0;
    // Stored members, so the archive is 100 MB as sent and as unpacked.
    while (total < 100'000'000) {
        // The same pages are added over and over, and the running number keeps the member names
        // apart: n0.html, n1.html and so on.
        for (const auto& page : pages) {
            writer.add("notes/n" + std::to_string(members++) + ".html", page, orvant::zip::Writer::Compression::Store);
            total += page.size();
            // Checked after each page too, so the total passes 100,000,000 by less than the size
            // of the last page.
            if (total >= 100'000'000)
                break;
        }
    }
    const std::string archive = writer.finish();

    orvant::service::App app{orvant::apps::system()};
    // Port 0 lets the system choose a free port, and bind returns the number the client needs.
    const int port = app.bind("127.0.0.1", 0);
    std::thread server([&] { app.serve(); });

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Making the archive and connecting are left out of the time.
    const auto start = std::chrono::steady_clock::now();
    // "Connection: close" has the server end the connection after its answer. The receive loop
    // below relies on that: it reads until recv returns 0.
    const std::string head =
        "POST /api/ingest HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filename: notes.zip\r\nConnection: close\r\n"
        "Content-Length: " +
        std::to_string(archive.size()) + "\r\n\r\n";
    std::string_view out[] = {head, archive};
    for (auto s : out)
        while (!s.empty()) {
            // send may take only part of the data, so the view is shortened by what went out.
            // MSG_NOSIGNAL makes a closed connection an error return; otherwise SIGPIPE would end
            // the process.
            const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            s.remove_prefix(static_cast<std::size_t>(n));
        }
    std::string answer;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    // stop() comes before join(), which waits for serve() to return on the other thread.
    app.stop();
    server.join();

    rusage usage{};
    // Client and service share this process, so the peak includes the archive held here. Linux
    // gives ru_maxrss in KiB, hence the division by 1024.
    getrusage(RUSAGE_SELF, &usage);
    // The count is cut from the raw answer: the key with its colon takes 8 of the 16 characters,
    // which leaves up to 8 for the number and what follows it.
    const std::size_t count_at = answer.find("\"count\":");
    std::cout << "ZIP of " << members << " HTML notes, " << archive.size() / 1e6 << " MB: " << seconds << " s, "
              << archive.size() / 1e6 / seconds << " MB/s; answer " << answer.substr(0, answer.find("\r\n")) << ", "
              << (count_at == std::string::npos ? std::string("no count") : answer.substr(count_at, 16))
              << "; peak RSS " << usage.ru_maxrss / 1024 << " MiB\n";
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
