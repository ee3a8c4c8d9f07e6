#pragma once
// A CUPS server of the test's own: cupsd on a private configuration folder and socket, and
// for each queue an IPP printer (ippeveprinter) on loopback that keeps every document it
// receives in a folder. ippeveprinter wants a message bus: a private one is started for it.
// Point CUPS_SERVER at socket() before the first CUPS call of the process.
// The server's folder lies in the temporary folder when that suits the server: its sockets'
// paths must fit a socket address, and when it runs as root, cupsd's helpers run as "lp" and
// must reach the jobs' files. Otherwise it lies in /tmp.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "qvtest/temp_dir.hpp"

namespace qvtest {

class CupsServer {
public:
    struct Queue {
        std::string name;
        // "" for an IPP Everywhere queue made from the printer's own attributes (600 dpi);
        // else a PPD text for the queue, the printer taking PNG pictures as they come.
        std::string ppd;
        bool is_default = false;
    };
    struct JobInfo {
        int id = 0;
        std::string printer;  // queue name
        std::string name;     // job-name
        int copies = 1;
        bool done = false;  // completed, cancelled or aborted
    };

    explicit CupsServer(const std::vector<Queue>& queues);
    ~CupsServer();
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    std::string socket() const { return dir_.file("cups.sock"); }

    // The documents the queue's printer has received, oldest first (paths).
    std::vector<std::string> documents(const std::string& queue) const;
    // Waits (real time) until the queue's printer holds at least `count` documents and the
    // server has finished every job. The bound is far above what printing takes on a loaded
    // machine: it only decides how long a failure takes to show.
    bool wait_documents(const std::string& queue, size_t count,
                        std::chrono::milliseconds limit = std::chrono::milliseconds(180000)) const;
    // Every job the server knows, finished ones too, in job-id order.
    std::vector<JobInfo> jobs() const;

    // A PPD for a receipt printer of the given resolution that takes PNG pictures unfiltered.
    static std::string receipt_ppd(int dpi);

private:
    pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env);
    bool wait_socket(const std::string& path);
    // Starts the queue's IPP printer on a free loopback port: the port, or 0 with error_ set.
    int start_printer(const Queue& q, const std::string& spool);
    // Stops a process of ours and forgets it.
    void stop(pid_t pid);

    static std::string parent_folder();
    const std::string parent_ = parent_folder();
    TempDir dir_{"qv-cups", parent_};
    std::vector<pid_t> pids_;
    std::vector<std::pair<std::string, std::string>> spools_;  // queue -> folder
    std::string error_;
};

}  // namespace qvtest
