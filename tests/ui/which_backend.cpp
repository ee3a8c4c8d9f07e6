// Prints the back end that the UI layer chooses in this process's environment (starting the
// window library's UI thread when it is chosen), then exits: "qvui_which LIBRARY".
#include <cstdio>

#include "qv/msgbox.hpp"

int main(int argc, char** argv) {
    if (argc > 1) qv::ui::set_windows_library(argv[1]);
    std::printf("%s\n", qv::ui::backend_name().c_str());
    std::fflush(stdout);
    return 0;
}
