#pragma once
// The plug-in's script interface: every event, method and property the page sees, in the
// order they are registered, with each method's argument count and the answer it gives when
// no service binds it (no device behind it yet). The names are the plug-in's outside
// interface; services bind them (device_service.hpp) and never add others.
#include <cstddef>
#include <span>

#include "qv/npapi/framework.hpp"

namespace qelvanto {

// The answer of a method or property that nothing binds.
enum class Absent { Nothing, False, Zero };
fb::Variant absent_answer(Absent a);

struct ScriptMethod {
    const char* name;
    size_t args;
    Absent absent;
};
struct ScriptProperty {
    const char* name;
    Absent absent;
};

std::span<const char* const> script_events();
std::span<const ScriptMethod> script_methods();
std::span<const ScriptProperty> script_properties();

}  // namespace qelvanto
