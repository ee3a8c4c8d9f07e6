#pragma once
// The runtime is one shared library for the whole process (libqvcom.so); its API is the only
// thing it exports. Everything else of it stays hidden.
#if defined(QV_COM_BUILDING)
#define QV_COM_API __attribute__((visibility("default")))
#else
#define QV_COM_API
#endif
