#pragma once
// The plug-in's module entry points when its code is linked into the test program: the page
// host finds them by name here (Host::load_with) as it would find them in a loaded module.
#include <string>

#include "qv/npapi/npapi.h"

extern "C" {
NPError NP_Initialize(NPNetscapeFuncs*, NPPluginFuncs*);
NPError NP_Shutdown(void);
NPError NP_GetEntryPoints(NPPluginFuncs*);
const char* NP_GetMIMEDescription(void);
}

namespace plugintest {

inline void* linked(const char* name) {
    const std::string n = name;
    if (n == "NP_Initialize") return reinterpret_cast<void*>(&NP_Initialize);
    if (n == "NP_Shutdown") return reinterpret_cast<void*>(&NP_Shutdown);
    if (n == "NP_GetEntryPoints") return reinterpret_cast<void*>(&NP_GetEntryPoints);
    if (n == "NP_GetMIMEDescription") return reinterpret_cast<void*>(&NP_GetMIMEDescription);
    return nullptr;
}

}  // namespace plugintest
