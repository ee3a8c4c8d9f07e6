// The printer list when there is no CUPS server to ask: empty, at once.
#include <gtest/gtest.h>

#include <cstdlib>

#include "qv/print.hpp"

TEST(PrinterNames, NoServerGivesNoPrinters) {
    ::setenv("CUPS_SERVER", "/nonexistent/cups.sock", 1);
    EXPECT_TRUE(qv::print::printer_names().empty());
}

TEST(FindPrinter, NoServerGivesNoPrinterNamedOrDefault) {
    ::setenv("CUPS_SERVER", "/nonexistent/cups.sock", 1);
    EXPECT_FALSE(qv::print::find_printer("receipt").has_value());
    EXPECT_FALSE(qv::print::find_printer("").has_value());
}
