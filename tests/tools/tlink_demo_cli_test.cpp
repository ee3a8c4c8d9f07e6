// tlink-demo as README has a new user run it: from the tool folder, with no --lib, it finds
// the line-box library in the build's program folder.
#include <gtest/gtest.h>

#include "qvtest/process.hpp"
#include "qvtest/temp_dir.hpp"

TEST(TlinkDemoCli, FindsTheProgramFoldersLibraryWithoutBeingTold) {
    qvtest::TempDir sim("qv-tlink-cli");  // a simulator folder with no box in it
    qvtest::ProcessOptions o;
    o.env = {"QV_LINEBOX_SIM=" + sim.path()};
    o.merge_stderr = true;
    std::string out;
    EXPECT_EQ(qvtest::run({QV_BIN_DIR "/tlink-demo"}, &out, o), 0) << out;
    EXPECT_EQ(out, "open 0\nclosed\n");
}
