// Stands for the browser that OpenIExplore starts: writes its argument vector, one element a
// line, to $QV_ARGV_LOG (through a temporary name, so a reader never sees half of it).
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* log = std::getenv("QV_ARGV_LOG");
    if (!log) return 1;
    std::string tmp = std::string(log) + ".part";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return 1;
    for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
    std::fclose(f);
    return std::rename(tmp.c_str(), log) == 0 ? 0 : 1;
}
