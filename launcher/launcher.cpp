// launcher [QUERY...]: opens the platform's login page in the browser's application mode,
// maximised, with the command line as the page's query. Starts the browser and ends at once;
// exit 0 whether or not the browser started.
#include <spawn.h>
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr size_t kMaxAddress = 2000;

// Characters, not bytes: a UTF-8 character's continuation bytes do not count.
size_t characters(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    std::string query;
    for (int i = 1; i < argc; ++i) query += (i > 1 ? " " : "") + std::string(argv[i]);
    std::string address = "http://" QV_LOGIN_HOST "/Login.aspx";
    if (characters(query) >= 2) address += "?" + query;
    if (address.size() > kMaxAddress) {
        std::fprintf(stderr, "launcher: the command line is too long for the login address (%zu of %zu bytes)\n",
                     address.size(), kMaxAddress);
        return 0;
    }
    // The address is one argument of its own: nothing in the query can become a switch.
    std::vector<std::string> args{QV_LAUNCHER_BROWSER, "--app=" + address, "--start-maximized"};
    std::vector<char*> av;
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);  // no inherited handles
    pid_t pid;
    if (::posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), environ) != 0)
        std::fprintf(stderr, "launcher: cannot start %s\n", av[0]);
    posix_spawn_file_actions_destroy(&fa);
    return 0;
}
