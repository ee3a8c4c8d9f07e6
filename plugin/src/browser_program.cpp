// The program that OpenIExplore starts, fixed when the module is built.
#include "plugin/qelvantopluginAPI.hpp"

#ifndef QV_BROWSER_PROGRAM
#define QV_BROWSER_PROGRAM "/usr/bin/x-www-browser"
#endif

namespace qelvanto {
const char* browser_program() { return QV_BROWSER_PROGRAM; }
}  // namespace qelvanto
