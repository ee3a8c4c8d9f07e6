#include "qvtest/cups_server.hpp"

#include <cups/cups.h>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "qvtest/http_server.hpp"
#include "qvtest/process.hpp"
#include "qvtest/wait.hpp"

extern char** environ;

namespace qvtest {

namespace {

using Clock = std::chrono::steady_clock;

// How long a server program may take to start: far above what it takes on a loaded machine.
constexpr std::chrono::milliseconds kStartBound{60000};

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool connects(sockaddr* a, socklen_t len, int family) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::connect(fd, a, len) == 0;
    ::close(fd);
    return ok;
}

// What a server folder puts below its parent on the way to its sockets:
// "/qv-cups-XXXXXX/cups.sock" (and "bus.sock").
constexpr size_t kSocketTail = 25;

// Whether every folder on the way to `path` lets the user search it.
bool reachable_by(std::string path, uid_t uid, gid_t gid) {
    for (;;) {
        struct stat st;
        if (::stat(path.empty() ? "/" : path.c_str(), &st) != 0) return false;
        const bool ok = (st.st_mode & S_IXOTH) || (st.st_uid == uid && (st.st_mode & S_IXUSR)) ||
                        (st.st_gid == gid && (st.st_mode & S_IXGRP));
        if (!ok) return false;
        if (path.empty() || path == "/") return true;
        path.erase(path.rfind('/'));
    }
}

// Why a parent folder does not suit the server; "" when it does.
std::string unsuited(const std::string& parent) {
    if (parent.size() + kSocketTail >= sizeof(sockaddr_un::sun_path)) return "too long a path for the server's sockets";
    if (::geteuid() == 0) {
        // cupsd runs its filters and backends as "lp": they read the jobs' files.
        const passwd* lp = ::getpwnam("lp");
        if (!lp) return "no user lp for cupsd's helpers";
        if (!reachable_by(parent, lp->pw_uid, lp->pw_gid)) return "out of reach of cupsd's helpers (user lp)";
    }
    return "";
}

// The name that the IPP printer at the port gives itself; "" when none answers.
std::string ask_printer_name(int port) {
    http_t* http = httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 2000, nullptr);
    if (!http) return "";
    httpSetTimeout(http, 10.0, nullptr, nullptr);  // a peer that stops answering ends the request
    const std::string uri = "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print";
    ipp_t* req = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    ipp_t* resp = cupsDoRequest(http, req, "/ipp/print");
    std::string name;
    if (ipp_attribute_t* a = resp ? ippFindAttribute(resp, "printer-name", IPP_TAG_NAME) : nullptr)
        if (const char* v = ippGetString(a, 0, nullptr)) name = v;
    ippDelete(resp);
    httpClose(http);
    return name;
}

// The same, asked on a thread of its own: libcups settles a thread's default server (from
// CUPS_SERVER) at that thread's first request, and the caller's thread may not have been
// pointed at this server yet.
std::string printer_name(int port) {
    std::string name;
    std::thread([&] { name = ask_printer_name(port); }).join();
    return name;
}

}  // namespace

std::string CupsServer::parent_folder() { return unsuited(temp_root()).empty() ? temp_root() : "/tmp"; }

std::string CupsServer::receipt_ppd(int dpi) {
    const std::string r = std::to_string(dpi);
    return "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
           "*LanguageEncoding: ISOLatin1\n*PCFileName: \"RECEIPT.PPD\"\n*Manufacturer: \"Test\"\n"
           "*Product: \"(Receipt)\"\n*ModelName: \"Test Receipt\"\n*ShortNickName: \"Test Receipt\"\n"
           "*NickName: \"Test Receipt\"\n*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n"
           "*ColorDevice: False\n*DefaultColorSpace: Gray\n*FileSystem: False\n*Throughput: \"1\"\n"
           "*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n"
           "*cupsFilter2: \"image/png image/png 0 -\"\n"
           "*OpenUI *PageSize/Media Size: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n"
           "*DefaultPageSize: X58MMY210MM\n*PageSize X58MMY210MM/58x210mm: \"<</PageSize[164 595]>>setpagedevice\"\n"
           "*CloseUI: *PageSize\n*OpenUI *PageRegion/Media Size: PickOne\n*OrderDependency: 10 AnySetup *PageRegion\n"
           "*DefaultPageRegion: X58MMY210MM\n*PageRegion X58MMY210MM/58x210mm: \"<</PageSize[164 595]>>setpagedevice\"\n"
           "*CloseUI: *PageRegion\n*DefaultImageableArea: X58MMY210MM\n*ImageableArea X58MMY210MM: \"0 0 164 595\"\n"
           "*DefaultPaperDimension: X58MMY210MM\n*PaperDimension X58MMY210MM: \"164 595\"\n"
           "*OpenUI *Resolution/Resolution: PickOne\n*OrderDependency: 10 AnySetup *Resolution\n"
           "*DefaultResolution: " + r + "dpi\n*Resolution " + r + "dpi/" + r + " DPI: \"<</HWResolution[" + r + " " + r +
           "]>>setpagedevice\"\n*CloseUI: *Resolution\n";
}

pid_t CupsServer::start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<std::string> envs;
    for (char** e = environ; e && *e; ++e) envs.emplace_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : envs) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string log = dir_.file("log/" + std::to_string(pids_.size()) + ".out");
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    pids_.push_back(pid);
    return pid;
}

bool CupsServer::wait_socket(const std::string& path) {
    return eventually(
        [&] {
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
            return connects(reinterpret_cast<sockaddr*>(&a), sizeof a, AF_UNIX);
        },
        kStartBound);
}

void CupsServer::stop(pid_t pid) {
    auto it = std::find(pids_.begin(), pids_.end(), pid);
    if (it == pids_.end()) return;
    pids_.erase(it);
    ::kill(pid, SIGTERM);
    const auto until = Clock::now() + std::chrono::seconds(5);
    int status;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int CupsServer::start_printer(const Queue& q, const std::string& spool) {
    // The printer calls itself by a name of this server's own: a printer of another server
    // that took the free port first is then told from ours.
    const std::string name = q.name + "-" + dir_.path().substr(dir_.path().rfind('-') + 1);
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int port = closed_port();
        const std::string formats = q.ppd.empty() ? "image/png,image/pwg-raster" : "image/png";
        const std::vector<std::string> argv{"ippeveprinter", "-r", "off", "-c", "/bin/true", "-k", "-d", spool,
                                            "-p", std::to_string(port), "-f", formats, name};
        const pid_t pid = start(argv, {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir_.file("bus.sock")});
        if (pid < 0) break;
        bool ours = false, lost = false;
        eventually(
            [&] {
                int status;
                if (::waitpid(pid, &status, WNOHANG) == pid) {  // it could not listen there
                    pids_.erase(std::find(pids_.begin(), pids_.end(), pid));
                    return lost = true;
                }
                const std::string answer = printer_name(port);
                ours = answer == name;
                lost = !answer.empty() && !ours;
                return ours || lost;
            },
            kStartBound);
        if (ours) return port;
        stop(pid);
        if (!lost) break;
    }
    error_ = "ippeveprinter did not start for " + q.name;
    return 0;
}

CupsServer::CupsServer(const std::vector<Queue>& queues) {
    const std::string d = dir_.path();
    if (const std::string why = unsuited(parent_); !why.empty()) {
        error_ = "no folder for the server in " + parent_ + ": " + why;
        return;
    }
    if (d.empty()) {
        error_ = "no folder";
        return;
    }
    // The server's helpers may run as another user: they must reach the folders.
    ::chmod(d.c_str(), 0755);
    for (const char* sub : {"spool", "cache", "state", "log", "tmp", "ppd", "ssl"}) ::mkdir((d + "/" + sub).c_str(), 0755);

    write_text(d + "/bus.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>unix:path=" + d + "/bus.sock</listen><auth>EXTERNAL</auth>\n"
               "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
               "<allow receive_sender=\"*\"/></policy></busconfig>\n");
    if (start({"dbus-daemon", "--config-file=" + d + "/bus.conf", "--nofork", "--nopidfile"}, {}) < 0 ||
        !wait_socket(d + "/bus.sock")) {
        error_ = "no message bus (dbus-daemon)";
        return;
    }
    const std::string user = ::geteuid() == 0 ? "lp" : "";
    write_text(d + "/cupsd.conf", "Listen " + d + "/cups.sock\nLogLevel info\nBrowsing No\nWebInterface No\n"
                                  "DefaultAuthType None\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                  "<Policy default>\n  JobPrivateAccess all\n  JobPrivateValues none\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
    std::string files = "ServerRoot " + d + "\nRequestRoot " + d + "/spool\nCacheDir " + d + "/cache\nStateDir " + d +
                        "/state\nTempDir " + d + "/tmp\nErrorLog " + d + "/log/error_log\nAccessLog " + d +
                        "/log/access_log\nPageLog " + d + "/log/page_log\nFileDevice No\n";
    if (!user.empty()) files += "User lp\nGroup lp\nSystemGroup root\n";
    write_text(d + "/cups-files.conf", files);
    if (start({"cupsd", "-f", "-c", d + "/cupsd.conf", "-s", d + "/cups-files.conf"}, {}) < 0 ||
        !wait_socket(socket())) {
        error_ = "cupsd did not start";
        return;
    }
    const std::string cups_env = "CUPS_SERVER=" + socket();
    for (const Queue& q : queues) {
        const std::string spool = d + "/printer-" + q.name;
        ::mkdir(spool.c_str(), 0755);
        const int port = start_printer(q, spool);
        if (port == 0) return;
        std::vector<std::string> add{"lpadmin", "-p", q.name, "-E", "-v",
                                     "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print"};
        if (q.ppd.empty()) {
            add.insert(add.end(), {"-m", "everywhere"});
        } else {
            write_text(d + "/" + q.name + ".ppd", q.ppd);
            add.insert(add.end(), {"-P", d + "/" + q.name + ".ppd"});
        }
        std::string out;
        if (run(add, &out, ProcessOptions{{cups_env}, true, true}) != 0) {
            error_ = "lpadmin " + q.name + ": " + out;
            return;
        }
        // The queue hands each job over without waiting for the printer to finish it.
        if (run({"lpadmin", "-p", q.name, "-v", add[5] + "?waitjob=false"}, &out, ProcessOptions{{cups_env}, true, true}) != 0) {
            error_ = "lpadmin -v " + q.name + ": " + out;
            return;
        }
        if (q.is_default && run({"lpadmin", "-d", q.name}, &out, ProcessOptions{{cups_env}, true, true}) != 0) {
            error_ = "lpadmin -d " + q.name + ": " + out;
            return;
        }
        spools_.emplace_back(q.name, spool);
    }
    // The server completes a queue's attributes a moment after lpadmin has returned (on a
    // loaded machine the default printer was then seen without its resolution): each queue
    // is given a while to report one. Each look is a connection of its own, so that one
    // that failed under load is not asked again. A queue that never does is left to the
    // tests that need its resolution, which then fail on it.
    for (const auto& [name, spool] : spools_) {
        (void)eventually(
            [&, name = name] {
                http_t* http =
                    httpConnect2(socket().c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
                if (!http) return false;
                bool has = false;
                if (cups_dest_t* dest = cupsGetNamedDest(http, name.c_str(), nullptr)) {
                    if (cups_dinfo_t* info = cupsCopyDestInfo(http, dest)) {
                        has = cupsFindDestDefault(http, dest, info, "printer-resolution") ||
                              cupsFindDestSupported(http, dest, info, "printer-resolution");
                        cupsFreeDestInfo(info);
                    }
                    cupsFreeDests(1, dest);
                }
                httpClose(http);
                return has;
            },
            kStartBound);
    }
    // What the library took for its default server meanwhile is read again at its next use
    // (the test names this server through CUPS_SERVER afterwards).
    cupsSetServer(nullptr);
}

CupsServer::~CupsServer() {
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) ::kill(*it, SIGTERM);
    while (!pids_.empty()) stop(pids_.back());
}

std::vector<std::string> CupsServer::documents(const std::string& queue) const {
    std::vector<std::string> out;
    auto it = std::find_if(spools_.begin(), spools_.end(), [&](const auto& s) { return s.first == queue; });
    if (it == spools_.end()) return out;
    std::vector<std::pair<int, std::string>> found;
    if (DIR* dir = ::opendir(it->second.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            const std::string n = e->d_name;
            // "<job id>-<job name>.<type>" as received; ".prn" is what the print command made of it.
            if (n.empty() || n[0] < '0' || n[0] > '9') continue;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".prn") == 0) continue;
            found.emplace_back(std::atoi(n.c_str()), it->second + "/" + n);
        }
        ::closedir(dir);
    }
    std::sort(found.begin(), found.end());
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

bool CupsServer::wait_documents(const std::string& queue, size_t count, std::chrono::milliseconds limit) const {
    // A printer writes a document as it arrives: it is whole once the server's job is done.
    return eventually(
        [&] {
            if (documents(queue).size() < count) return false;
            for (const JobInfo& j : jobs())
                if (!j.done) return false;
            return true;
        },
        limit);
}

std::vector<CupsServer::JobInfo> CupsServer::jobs() const {
    std::vector<JobInfo> out;
    http_t* http = httpConnect2(socket().c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr);
    if (!http) return out;
    ipp_t* req = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    static const char* const wanted[] = {"job-id", "job-name", "copies", "job-printer-uri", "job-state"};
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 5, nullptr, wanted);
    ipp_t* resp = cupsDoRequest(http, req, "/");
    JobInfo cur;
    auto flush = [&] {
        if (cur.id) out.push_back(cur);
        cur = JobInfo{};
    };
    for (ipp_attribute_t* a = resp ? ippFirstAttribute(resp) : nullptr; a; a = ippNextAttribute(resp)) {
        const char* name = ippGetName(a);
        if (!name) {
            flush();
            continue;
        }
        const std::string n = name;
        if (n == "job-id") cur.id = ippGetInteger(a, 0);
        if (n == "job-name") cur.name = ippGetString(a, 0, nullptr) ? ippGetString(a, 0, nullptr) : "";
        if (n == "copies") cur.copies = ippGetInteger(a, 0);
        if (n == "job-state") cur.done = ippGetInteger(a, 0) >= IPP_JSTATE_CANCELED;
        if (n == "job-printer-uri" && ippGetString(a, 0, nullptr)) {
            std::string uri = ippGetString(a, 0, nullptr);
            cur.printer = uri.substr(uri.rfind('/') + 1);
        }
    }
    flush();
    ippDelete(resp);
    httpClose(http);
    std::sort(out.begin(), out.end(), [](const JobInfo& a, const JobInfo& b) { return a.id < b.id; });
    return out;
}

}  // namespace qvtest
