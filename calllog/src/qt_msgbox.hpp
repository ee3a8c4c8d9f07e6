#pragma once
// Message boxes of the UI layer shown as Qt windows, for a program that has a display.
#include "qv/msgbox.hpp"

namespace dialwise {

class QtMessageBackend final : public qv::ui::MessageBackend {
public:
    int show(std::string_view text, std::string_view caption, unsigned flags) override;
};

// True when the Qt application runs on a real display (not offscreen or minimal).
bool has_display();

}  // namespace dialwise
