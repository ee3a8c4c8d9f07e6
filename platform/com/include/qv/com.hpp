#pragma once
// The in-process object model shared by every module: one runtime library (libqvcom.so).
#include "qv/com/types.hpp"
#include "qv/com/interfaces.hpp"
#include "qv/com/client.hpp"
#include "qv/com/registry.hpp"
#include "qv/com/server.hpp"
