// tools/qrscan run as a program on files written by the qrencode command and by the test renderer.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "qvtest/qr_fixture.hpp"
#include "qvtest/temp_dir.hpp"

// POSIX leaves this declaration to the program; run() passes it on so that a child sees the same
// environment as the test.
extern char** environ;

namespace {

// The exit code and the standard output of one child. An exit code lies in 0 to 255, so the
// initial -1 can't be mistaken for one: it stands for a child that did not start or was ended by a
// signal.
struct Outcome {
    int status = -1;
    std::string out;
};

// Takes the arguments by value because argv points into these strings, which must stay alive and
// writable until the spawn. Standard error is not captured; it goes wherever the test's own goes.
Outcome run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    pid_t pid = -1;
    Outcome r;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to give up its write end. While it holds one, the pipe still has a writer and
    // the read loop would wait for ever instead of seeing the end.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return r;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st = 0;
    // Waiting comes after the output is drained. A child that writes more than the pipe holds
    // blocks until someone reads, so waiting first could hang both sides.
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

using qvtest::TempDir;

// Writes the grey bytes as decimal text (P2) or raw (P5). The "#" line in the header makes a
// reader prove that it skips comments.
void write_pgm(const std::string& path, const qrtest::Canvas& c, bool plain) {
    std::ofstream f(path, std::ios::binary);
    f << (plain ? "P2" : "P5") << "\n# test picture\n" << c.width << " " << c.height << "\n255\n";
    if (plain) {
        // The cast matters: a uint8_t goes into a stream as a character, so 65 would be written as
        // "A" and not as "65".
        for (uint8_t v : c.grey) f << int(v) << "\n";
    } else {
        f.write(reinterpret_cast<const char*>(c.grey.data()), static_cast<std::streamsize>(c.grey.size()));
    }
}

const std::string kScan = QV_BIN_DIR "/qrscan";

}  // namespace

TEST(QrScan, ReadsPngFilesFromTheEncoderProgram) {
    TempDir d;
    struct Case {
        std::vector<std::string> opts;
        std::string text;
    } cases[] = {
        {{"-s", "3"}, "MEMBER 0001"},
        {{"-s", "5", "-l", "H"}, "https://shop.example/card?id=88231"},
        {{"-s", "2", "-v", "5"}, "二维码会员卡 8823"},
        {{"-s", "4", "-8"}, "bytes: ~!@#$%^&*()"},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string file = d.path() + "/c" + std::to_string(i++) + ".png";
        std::vector<std::string> args{"qrencode", "-o", file};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        args.push_back(c.text);
        ASSERT_EQ(run(args).status, 0) << "qrencode";
        const Outcome r = run({kScan, "--raw", file});
        EXPECT_EQ(r.status, 0) << c.text;
        EXPECT_EQ(r.out, c.text + "\n");
    }
    // The folder form lists every picture with its points.
    const Outcome all = run({kScan, d.path()});
    EXPECT_EQ(all.status, 0);
    EXPECT_NE(all.out.find("c0.png\t"), std::string::npos);
    EXPECT_NE(all.out.find("c3.png\t"), std::string::npos);
    // Four pictures with one symbol each give four lines; a heading line or a symbol listed twice
    // would break the count.
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 4);
}

TEST(QrScan, ReadsPgmAndRejectsBadFiles) {
    TempDir d;
    qrtest::Canvas c(200, 160);
    qrtest::Placement p;
    p.module = 4;
    p.angle = 30;
    qrtest::draw(c, qrtest::encode_bytes("PGM CARD", 1, QR_ECLEVEL_M), p);
    write_pgm(d.path() + "/binary.pgm", c, false);
    write_pgm(d.path() + "/plain.pgm", c, true);
    for (const char* f : {"/binary.pgm", "/plain.pgm"}) {
        const Outcome r = run({kScan, "--raw", d.path() + f});
        EXPECT_EQ(r.status, 0) << f;
        EXPECT_EQ(r.out, "PGM CARD\n") << f;
    }
    std::ofstream(d.path() + "/bad.png") << "not a png";
    // The header promises 100 * 100 = 10000 bytes and three follow. The stream is a temporary, so
    // the file is flushed and closed at the end of this statement, before qrscan opens it.
    std::ofstream(d.path() + "/short.pgm") << "P5\n100 100\n255\nxyz";
    EXPECT_EQ(run({kScan, d.path() + "/bad.png"}).status, 2);
    EXPECT_EQ(run({kScan, d.path() + "/short.pgm"}).status, 2);
    qrtest::Canvas blank(50, 50);
    write_pgm(d.path() + "/blank.pgm", blank, false);
    // A readable picture without a symbol ends in 1, which sets it apart from the 2 of a file that
    // can't be read.
    EXPECT_EQ(run({kScan, d.path() + "/blank.pgm"}).status, 1);
}

// The renderer that the image tests rely on, checked by a second, independent decoder.
TEST(QrScan, RendererOutputIsReadByAnotherDecoder) {
    // A missing program also lands here, since run() then reports a status other than 0.
    if (run({"zbarimg", "--version"}).status != 0) GTEST_SKIP() << "zbarimg is not installed";
    TempDir d;
    struct Case {
        int version;
        double module, angle;
        bool mirror;
    } cases[] = {{1, 4, 0, false}, {2, 3, 30, false}, {4, 3, 200, false}, {7, 3, 10, false}};
    int i = 0;
    for (const Case& c : cases) {
        const std::string text = "renderer check " + std::to_string(i);
        qrtest::Canvas canvas(320, 240);
        qrtest::Placement p;
        p.module = c.module;
        p.angle = c.angle;
        p.mirror = c.mirror;
        qrtest::draw(canvas, qrtest::encode_bytes(text, c.version, QR_ECLEVEL_M), p);
        const std::string file = d.path() + "/r" + std::to_string(i++) + ".pgm";
        write_pgm(file, canvas, false);
        const Outcome z = run({"zbarimg", "--nodbus", "--raw", "-q", file});
        EXPECT_EQ(z.status, 0) << file;
        EXPECT_EQ(z.out, text + "\n");
        const Outcome g = run({kScan, "--raw", file});
        EXPECT_EQ(g.out, text + "\n");
    }
}
