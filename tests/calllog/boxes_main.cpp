// Dialwise's message boxes as windows: no QV_UI and a display, so the UI layer loads its window
// library, which shows the boxes on this program's own Qt application (offscreen here).
#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

#include "qv/msgbox.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::unsetenv("QV_UI");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!std::getenv("DISPLAY")) ::setenv("DISPLAY", ":qv-offscreen", 1);  // "a display is present"
    qv::ui::set_windows_library(QVUI_LIBRARY);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
