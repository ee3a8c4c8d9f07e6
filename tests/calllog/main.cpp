// The window tests run offscreen in one Qt application; message boxes go to the scripted back
// end of the UI layer, through a script file of this run.
#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "qvtest/temp_dir.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::string dir = qvtest::make_temp_dir("qvcalllog-ui");
    ::setenv("QV_UI", ("script:" + dir + "/boxes").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int code;
    {
        QApplication app(argc, argv);
        code = RUN_ALL_TESTS();
    }
    qvtest::remove_tree(dir);
    return code;
}
