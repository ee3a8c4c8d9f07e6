// The main window: its list, the play and delete commands, the context menu and double click.
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <unistd.h>

#include "about_dlg.hpp"
#include "ui_fixture.hpp"

using namespace calllog_test;

namespace {

// Five calls, each with its recording in the recordings folder.
struct FiveCalls : WindowTest {
    std::vector<std::string> files;
    std::vector<long long> ids;
    void SetUp() override {
        for (int i = 1; i <= 5; ++i) {
            std::string f = folder.recording("2026-12-30/10000" + std::to_string(i) + ".wav");
            files.push_back(f);
            ids.push_back(folder.call("1350000000" + std::to_string(i), "呼入", "2026-12-30 10:00:0" + std::to_string(i),
                                      "00:00:1" + std::to_string(i), f));
        }
    }
};

}  // namespace

TEST_F(WindowTest, ListShowsTheSixColumnsInStoreOrderWithNullAsEmpty) {
    const std::string rec = folder.recording("2026-12-30/093000.wav");
    folder.call("13512345678", "呼入", "2026-12-30 09:30:00", "00:01:05", rec);
    folder.call("0755'8888", "呼出", "2026-12-29 18:00:00");  // never finished: NULL duration and path
    folder.call("110", "呼入", "2026-12-31 08:00:00", "", "");
    auto& d = open();

    EXPECT_EQ(d.windowTitle(), "Dialwise");
    QTreeWidget* list = d.findChild<QTreeWidget*>("list1010");
    ASSERT_EQ(list, d.list());
    const char* headings[] = {"序号", "类型", "电话号码", "通话时间", "通话时长", "录音文件"};
    const int widths[] = {40, 40, 100, 140, 120, 180};
    ASSERT_EQ(list->columnCount(), 6);
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(list->headerItem()->text(c), QString::fromUtf8(headings[c]));
        EXPECT_EQ(list->columnWidth(c), widths[c]);
    }
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);

    using Row = std::vector<QString>;
    std::vector<Row> want = {
        {"1", "呼入", "13512345678", "2026-12-30 09:30:00", "00:01:05", QString::fromStdString(rec)},
        {"2", "呼出", "0755'8888", "2026-12-29 18:00:00", "", ""},
        {"3", "呼入", "110", "2026-12-31 08:00:00", "", ""},
    };
    EXPECT_EQ(d.rows(), want);
    auto stored = folder.store().list();
    ASSERT_EQ(d.ids().size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(d.ids()[i], (*stored)[i].id);
}

TEST_F(WindowTest, MenusCarryTheirCommands) {
    auto& d = open();
    QMenuBar* bar = d.findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    std::vector<QString> menus;
    for (QAction* a : bar->actions()) menus.push_back(a->text());
    EXPECT_EQ(menus, (std::vector<QString>{"文件(&F)", "操作(&O)", "帮助(&H)"}));
    const struct {
        const char* name;
        const char* text;
    } commands[] = {{"cmd32778", "设置(&S)..."}, {"cmd32782", "退出(&X)"}, {"cmd32779", "查询(&Q)..."},
                    {"cmd32780", "刷新(&R)"},    {"cmd32781", "关于(&A) ..."}, {"cmd32788", "播放(&P)..."},
                    {"cmd32789", "删除(&D)"}};
    for (auto& c : commands) {
        QAction* a = d.findChild<QAction*>(c.name);
        ASSERT_NE(a, nullptr) << c.name;
        EXPECT_EQ(a->text(), QString::fromUtf8(c.text));
    }
    EXPECT_EQ(d.context_menu()->actions().size(), 2);

    // Exit ends the window with code 0.
    int result = -1;
    QObject::connect(&d, &QDialog::finished, [&](int r) { result = r; });
    d.show();
    d.findChild<QAction*>("cmd32782")->trigger();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(d.isVisible());
}

TEST_F(WindowTest, AboutBoxIsMadeOnceAndKept) {
    auto& d = open();
    dialwise::CAboutDlg* first = nullptr;
    for (int i = 0; i < 2; ++i) {
        with_modal([&] { d.findChild<QAction*>("cmd32781")->trigger(); },
                   [&](QWidget* w) {
                       EXPECT_EQ(w->windowTitle(), "关于 Dialwise");
                       auto labels = w->findChildren<QLabel*>();
                       bool found = false;
                       for (auto* l : labels) found = found || l->text() == "Dialwise,1.0 版";
                       EXPECT_TRUE(found);
                       w->findChild<QPushButton*>("btn1")->click();
                   });
        if (i == 0) first = d.about_dialog();
        EXPECT_EQ(d.about_dialog(), first);
    }
    EXPECT_NE(first, nullptr);
}

TEST_F(FiveCalls, DeleteAsksThenRemovesRowAndRecordingKeepingRowNumbers) {
    auto& d = open();
    Boxes boxes;

    // Cancel, and OK with nothing selected: nothing changes.
    select(1);
    boxes.answer({"cancel"});
    d.OnDeleteCall();
    d.list()->clearSelection();
    d.list()->setCurrentItem(nullptr);
    boxes.answer({"ok"});
    d.OnDeleteCall();
    EXPECT_EQ(folder.rows(), 5u);
    EXPECT_EQ(d.rows().size(), 5u);
    EXPECT_TRUE(qv::file_exists(files[1]));

    // OK on the second row: its row and its file go, the other rows keep their numbers.
    select(1);
    boxes.answer({"ok"});
    d.OnDeleteCall();
    auto shown = boxes.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "提示");
    EXPECT_EQ(shown[0].text, "确认删除此条来电记录?");
    EXPECT_EQ(column(0), (std::vector<QString>{"1", "3", "4", "5"}));
    EXPECT_EQ(d.ids(), (std::vector<long long>{ids[0], ids[2], ids[3], ids[4]}));
    EXPECT_FALSE(qv::file_exists(files[1]));
    EXPECT_TRUE(qv::file_exists(files[0]));
    auto left = folder.store().list();
    ASSERT_EQ(left->size(), 4u);
    for (auto& r : *left) EXPECT_NE(r.id, ids[1]);

    // Refresh numbers the rows again.
    d.findChild<QAction*>("cmd32780")->trigger();
    EXPECT_EQ(column(0), (std::vector<QString>{"1", "2", "3", "4"}));
    EXPECT_TRUE(logged.empty());
}

TEST_F(WindowTest, DeleteOfRowsWithoutOrOutsideTheirRecording) {
    // Outside the recordings folder (the folder was changed since): the row goes, the file stays.
    ProgramFolder elsewhere;
    const std::string outside = elsewhere.make_file(elsewhere.file("old/101010.wav"));
    folder.call("1", "呼入", "2026-12-30 10:00:00", "00:00:10", outside);
    folder.call("2", "呼入", "2026-12-30 11:00:00", "", "");  // no recording
    const std::string escape = folder.file("Records/../Data.mdb");  // leaves the folder by ".."
    folder.call("3", "呼入", "2026-12-30 12:00:00", "00:00:10", escape);
    auto& d = open();
    Boxes boxes;
    for (int i = 0; i < 3; ++i) {
        select(0);
        boxes.answer({"ok"});
        d.OnDeleteCall();
    }
    EXPECT_EQ(folder.rows(), 0u);
    EXPECT_TRUE(d.rows().empty());
    EXPECT_TRUE(qv::file_exists(outside));
    EXPECT_TRUE(qv::file_exists(folder.db()));
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0].find(outside), std::string::npos);
}

TEST_F(FiveCalls, FailingDeleteIsReportedAndLosesNothing) {
    auto store = folder.store();
    ASSERT_EQ(store.execute("CREATE TRIGGER keep BEFORE DELETE ON CallNote BEGIN SELECT RAISE(ABORT, 'locked'); END",
                            {}),
              0);
    auto& d = open();
    Boxes boxes;
    select(2);
    boxes.answer({"ok"});
    d.OnDeleteCall();
    auto shown = boxes.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].caption, "提示");
    EXPECT_EQ(shown[1].text, "删除失败!");
    EXPECT_EQ(d.rows().size(), 5u);
    EXPECT_EQ(d.ids().size(), 5u);
    EXPECT_EQ(folder.rows(), 5u);
    for (auto& f : files) EXPECT_TRUE(qv::file_exists(f)) << f;
}

TEST_F(WindowTest, PlayOpensOnlyAWaveFileInsideTheRecordingsFolder) {
    ProgramFolder elsewhere;
    const std::string good = folder.recording("2026-12-30/120000.wav");
    const std::string other = folder.recording("2026-12-30/notes.txt");
    const std::string outside = elsewhere.make_file(elsewhere.file("x.wav"));
    const std::string link = folder.file("Records/2026-12-30/link.wav");
    const std::string dir = folder.file("Records/2026-12-30/dir.wav");
    ASSERT_TRUE(qv::make_dirs(dir));
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
    struct {
        const char* what;
        std::string path;
        bool plays;
    } cases[] = {
        {"recording", good, true},
        {"written with backslashes", qv::dir_name(good) + "\\120000.wav", true},
        {"missing", folder.file("Records/2026-12-30/gone.wav"), false},
        {"empty", "", false},
        {"outside the folder", outside, false},
        {"a link", link, false},
        {"not a wave file", other, false},
        {"a folder", dir, false},
    };
    for (auto& c : cases) folder.call("1", "呼入", "2026-12-30 12:00:00", "00:00:05", c.path);
    auto& d = open();
    Boxes boxes;
    int row = 0;
    for (auto& c : cases) {
        opener.opened.clear();
        boxes.answer({});
        select(row++);
        d.OpenRecording();
        if (c.plays) {
            EXPECT_EQ(opener.opened, std::vector<std::string>{good}) << c.what;
            EXPECT_TRUE(boxes.shown().empty()) << c.what;
        } else {
            EXPECT_TRUE(opener.opened.empty()) << c.what;
            auto shown = boxes.shown();
            ASSERT_EQ(shown.size(), 1u) << c.what;
            EXPECT_EQ(shown[0].caption, "提示");
            EXPECT_EQ(shown[0].text, "找不到录音文件!");
        }
    }
}

TEST_F(FiveCalls, RightClickAndDoubleClickActOnRowsOnly) {
    auto& d = open();
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    QWidget* viewport = d.list()->viewport();
    const QPoint on_row = d.list()->visualItemRect(d.list()->topLevelItem(3)).center();
    const QPoint below(on_row.x(), viewport->height() - 5);
    ASSERT_EQ(d.list()->itemAt(below), nullptr);

    auto right_click = [&](QPoint p) {
        QContextMenuEvent ev(QContextMenuEvent::Mouse, p, viewport->mapToGlobal(p));
        QApplication::sendEvent(viewport, &ev);
    };
    right_click(below);
    EXPECT_FALSE(d.context_menu()->isVisible());
    QTest::mouseClick(viewport, Qt::LeftButton, {}, on_row);
    right_click(on_row);
    EXPECT_TRUE(d.context_menu()->isVisible());
    // Play from the menu opens the row's recording.
    d.context_menu()->hide();
    d.findChild<QAction*>("cmd32788")->trigger();
    EXPECT_EQ(opener.opened, std::vector<std::string>{files[3]});

    // A double click on a row plays it; beside the rows (which clears the selection) nothing.
    opener.opened.clear();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, on_row);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, on_row);
    EXPECT_EQ(opener.opened, std::vector<std::string>{files[3]});
    opener.opened.clear();
    Boxes boxes;
    QTest::mouseClick(viewport, Qt::LeftButton, {}, below);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, below);
    EXPECT_TRUE(opener.opened.empty());
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(WindowTest, MissingStoreGivesAnEmptyListAndNoMessage) {
    folder.call("1", "呼入", "2026-12-30 12:00:00");
    ASSERT_EQ(::unlink(folder.db().c_str()), 0);
    folder.set("AutoDeleteDays", "1");
    Boxes boxes;
    auto& d = open();
    EXPECT_TRUE(d.rows().empty());
    d.OnShowAll();
    EXPECT_TRUE(d.rows().empty());
    EXPECT_TRUE(boxes.shown().empty());
    EXPECT_FALSE(qv::file_exists(folder.db()));
}
