#pragma once
// Where things are: the module's own folder, the program, the user's config folder and the
// folder that stands for the Windows system directory.
#include <string>

namespace qv {

// Folder of the module (executable or shared library) that holds the given address.
std::string module_dir_of(const void* address);
// Folder of the module that this static layer is linked into (each module links its own copy).
std::string this_module_dir();
std::string exe_path();  // /proc/self/exe
std::string exe_dir();
// $XDG_CONFIG_HOME, else $HOME/.config (created on demand by writers, not here).
std::string user_config_dir();
// $QV_SYSTEM_DIR, else /etc.
std::string system_dir();
// The folder for temporary files: $TMPDIR when it is an absolute path, else /tmp.
std::string temp_dir();

}  // namespace qv
