// The delete confirmation and the play message as Qt message boxes on the program's thread.
#include <QAbstractButton>
#include <QMessageBox>
#include <QTreeWidget>

#include "qv/msgbox.hpp"
#include "ui_fixture.hpp"

using namespace calllog_test;

namespace {

// The box that `act` brings up: its title, text and buttons, then the button named `press`.
struct SeenBox {
    QString title, text;
    QStringList buttons;
};

SeenBox answer_box(const std::function<void()>& act, const QString& press) {
    SeenBox seen;
    with_modal(act, [&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr) << "not a message box";
        seen.title = box->windowTitle();
        seen.text = box->text();
        QAbstractButton* target = nullptr;
        for (QAbstractButton* b : box->buttons()) {
            seen.buttons << b->text();
            if (b->text() == press) target = b;
        }
        ASSERT_NE(target, nullptr) << press.toStdString();
        target->click();
    });
    return seen;
}

}  // namespace

TEST_F(WindowTest, BoxesAreWindowsOfTheUiLayerOnAScreen) {
    const std::string rec = folder.recording("2026-12-30/100000.wav");
    folder.call("13500000001", "呼入", "2026-12-30 10:00:00", "00:00:10", rec);
    folder.call("13500000002", "呼入", "2026-12-30 11:00:00", "00:00:10", folder.file("Records/gone.wav"));
    auto& d = open();
    d.show();

    select(0);
    SeenBox b = answer_box([&] { d.OnDeleteCall(); }, "取消");
    EXPECT_EQ(qv::ui::backend_name(), "windows");
    EXPECT_EQ(b.title, "提示");
    EXPECT_EQ(b.text, "确认删除此条来电记录?");
    EXPECT_EQ(b.buttons.size(), 2);
    EXPECT_TRUE(b.buttons.contains("确定") && b.buttons.contains("取消"));
    EXPECT_EQ(folder.rows(), 2u);
    EXPECT_TRUE(qv::file_exists(rec));

    b = answer_box([&] { d.OnDeleteCall(); }, "确定");
    EXPECT_EQ(folder.rows(), 1u);
    EXPECT_FALSE(qv::file_exists(rec));
    EXPECT_EQ(d.rows().size(), 1u);

    select(0);
    b = answer_box([&] { d.OpenRecording(); }, "确定");
    EXPECT_EQ(b.text, "找不到录音文件!");
    EXPECT_EQ(b.buttons, QStringList{"确定"});
    EXPECT_TRUE(opener.opened.empty());
}
