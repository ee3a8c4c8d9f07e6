#pragma once
// Key strokes sent to whatever window has the keyboard focus, by Windows virtual-key code.
#include <memory>

namespace qelvanto {

class KeyInjector {
public:
    virtual ~KeyInjector() = default;
    virtual void key(int vk, bool down) = 0;
};

// X keysym for a virtual-key code (digits, letters, Enter, Tab, Backspace, Escape, Space,
// arrows, Delete, F1-F12); 0 when the code has none.
unsigned long keysym_for_vk(int vk);

// QV_KEYS=record:FILE appends "keydown N" / "keyup N" lines to FILE; otherwise the X display
// of $DISPLAY through the XTest extension; with no display, nothing.
std::unique_ptr<KeyInjector> make_key_injector();

}  // namespace qelvanto
