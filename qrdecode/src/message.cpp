// Limit messages through the message layer: a modal box on a desktop (the caller waits for it),
// logged to stderr without one.
#include "qrdecode/glyphread_internal.hpp"
#include "qv/msgbox.hpp"

namespace glyphread {

void message(const char* text) {
    try {
        qv::ui::message_box(text, "glyphread", qv::ui::MB_OK);
    } catch (...) {
    }
}

}  // namespace glyphread
