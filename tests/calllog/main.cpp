// The window tests run offscreen in one Qt application; message boxes go to the scripted back
// end of the UI layer, through a script file of this run.
#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    char tmpl[] = "/tmp/qvcalllog-uiXXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    ::setenv("QV_UI", ("script:" + dir + "/boxes").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int code;
    {
        QApplication app(argc, argv);
        code = RUN_ALL_TESTS();
    }
    std::filesystem::remove_all(dir);
    return code;
}
