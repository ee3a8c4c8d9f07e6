// Limit messages through the message layer. Its default back end logs the text and returns at
// once, so a scanning thread is never held up by a box nobody will close.
#include "glyphread_internal.hpp"
#include "qv/msgbox.hpp"

namespace glyphread {

void message(const char* text) {
    try {
        qv::ui::message_box(text, "glyphread", qv::ui::MB_OK);
    } catch (...) {
    }
}

}  // namespace glyphread
