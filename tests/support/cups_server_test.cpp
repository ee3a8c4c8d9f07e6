// The test CUPS server wherever TMPDIR points: a private folder (mode 0700, out of reach of
// cupsd's helpers when running as root) with a path too long for the server's sockets. Runs
// as a program of its own, so that its TMPDIR is the first the support library reads.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "qvtest/cups_server.hpp"
#include "qvtest/process.hpp"

namespace {

TEST(SupportCupsServer, PrintsUnderAPrivateTemporaryFolderWithALongPath) {
    char base[] = "/tmp/qv-private-XXXXXX";
    ASSERT_TRUE(::mkdtemp(base));
    struct Removed {
        const char* path;
        ~Removed() { std::filesystem::remove_all(path); }
    } removed{base};
    ASSERT_EQ(::chmod(base, 0700), 0);
    const std::string tmp = std::string(base) + "/" + std::string(60, 't') + "/" + std::string(40, 'u');
    std::filesystem::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    {
        qvtest::CupsServer server({{"receipt", qvtest::CupsServer::receipt_ppd(203), true}});
        ASSERT_TRUE(server.ok()) << server.error();
        // A PNG of one white pixel.
        const std::string png = tmp + "/dot.png";
        static const unsigned char kDot[] = {
            0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
            0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3a, 0x7e, 0x9b,
            0x55, 0x00, 0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0x0f, 0x00, 0x01,
            0x01, 0x01, 0x00, 0xb1, 0x38, 0xf6, 0x14, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae,
            0x42, 0x60, 0x82};
        std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(kDot), sizeof kDot);
        std::string out;
        ASSERT_EQ(qvtest::run({"lp", "-d", "receipt", png}, &out,
                              qvtest::ProcessOptions{{"CUPS_SERVER=" + server.socket()}, true, true}),
                  0)
            << out;
        EXPECT_TRUE(server.wait_documents("receipt", 1));
    }
}

}  // namespace
