// The printer list when there is no CUPS server to ask: empty, at once.
#include <gtest/gtest.h>

#include <cstdlib>

#include "qv/print.hpp"

TEST(PrinterNames, NoServerGivesNoPrinters) {
    ::setenv("CUPS_SERVER", "/nonexistent/cups.sock", 1);
    EXPECT_TRUE(qv::print::printer_names().empty());
}
