// The query dialog and the list it narrows.
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>

#include "query_dlg.hpp"
#include "ui_fixture.hpp"

using namespace calllog_test;

namespace {

struct QueryTest : WindowTest {
    void SetUp() override {
        qv::set_clock(&clock);
        const struct {
            const char* tel;
            const char* type;
            const char* date;
        } calls[] = {{"13512345678", "呼入", "2026-12-01 00:00:00"}, {"021135", "呼出", "2026-12-01 23:59:59"},
                     {"999", "呼入", "2026-12-02 08:00:00"},         {"0755'8888", "呼出", "2026-11-30 23:59:59"},
                     {"12345", "转接", "2026-12-01 12:00:00"},        {"777", "呼入'", "2026-12-01 13:00:00"}};
        for (auto& c : calls) folder.call(c.tel, c.type, c.date);
    }
    FixedClock clock{2026, 12, 31, 9, 0, 0};

    std::vector<QString> tels() const { return column(2); }

    // Opens the query dialog, fills it and presses OK.
    void query(QDate from, QDate to, const QString& number, const QString& type) {
        with_modal([&] { dlg->findChild<QAction*>("cmd32779")->trigger(); },
                   [&](QWidget* w) {
                       auto* q = dynamic_cast<dialwise::CQueryDlg*>(w);
                       ASSERT_NE(q, nullptr);
                       q->findChild<QDateEdit*>("date1002")->setDate(from);
                       q->findChild<QDateEdit*>("date1003")->setDate(to);
                       q->findChild<QLineEdit*>("edit1001")->setText(number);
                       q->findChild<QComboBox*>("combo1013")->setEditText(type);
                       q->findChild<QPushButton*>("btn1")->click();
                   });
    }
};

const QDate d1(2026, 12, 1), d2(2026, 12, 2), n30(2026, 11, 30), last(2026, 12, 31);

}  // namespace

TEST_F(QueryTest, FilterNarrowsTheListAndRefreshShowsAllAgain) {
    open();
    struct {
        const char* what;
        QDate from, to;
        const char* number;
        const char* type;
        std::vector<QString> tels;
    } cases[] = {
        {"the same day, at 00:00:00 and at 23:59:59", d1, d1, "", "不限", {"13512345678", "021135", "12345", "777"}},
        {"a span of days", n30, d2, "", "不限", {"13512345678", "021135", "999", "0755'8888", "12345", "777"}},
        {"from a later day", d2, last, "", "不限", {"999"}},
        {"number contains", n30, last, "135", "不限", {"13512345678", "021135"}},
        {"incoming", n30, last, "", "呼入", {"13512345678", "999"}},
        {"outgoing", n30, last, "", "呼出", {"021135", "0755'8888"}},
        {"a typed type", n30, last, "", "转接", {"12345"}},
        {"a quote in the number", n30, last, "5'8", "不限", {"0755'8888"}},
        {"a quote in the type", n30, last, "", "呼入'", {"777"}},
        {"a quote that would widen the command", n30, last, "' OR '1'='1", "不限", {}},
    };
    for (auto& c : cases) {
        query(c.from, c.to, QString::fromUtf8(c.number), QString::fromUtf8(c.type));
        EXPECT_EQ(tels(), c.tels) << c.what;
    }
    dlg->findChild<QAction*>("cmd32780")->trigger();
    EXPECT_EQ(tels().size(), 6u);
}

TEST_F(QueryTest, StartAfterEndIsRefusedAndTheDialogStays) {
    open();
    query(d1, d1, "", "不限");
    const auto before = dlg->rows();
    Boxes boxes;
    with_modal([&] { dlg->OnQuery(); },
               [&](QWidget* w) {
                   auto* q = dynamic_cast<dialwise::CQueryDlg*>(w);
                   ASSERT_NE(q, nullptr);
                   q->start_edit()->setDate(last);
                   q->end_edit()->setDate(last.addDays(-1));
                   q->findChild<QPushButton*>("btn1")->click();
                   EXPECT_TRUE(q->isVisible());
                   auto shown = boxes.shown();
                   ASSERT_EQ(shown.size(), 1u);
                   EXPECT_EQ(shown[0].text, "开始日期不能大于截至日期!");
                   q->findChild<QPushButton*>("btn2")->click();
               });
    EXPECT_EQ(dlg->rows(), before);
}

TEST_F(QueryTest, DialogStartsOnTodayAndKeepsTheLastOk) {
    open();
    with_modal([&] { dlg->OnQuery(); },
               [&](QWidget* w) {
                   auto* q = dynamic_cast<dialwise::CQueryDlg*>(w);
                   ASSERT_NE(q, nullptr);
                   EXPECT_EQ(q->windowTitle(), "查询记录");
                   EXPECT_EQ(q->start_edit()->date(), last);
                   EXPECT_EQ(q->end_edit()->date(), last);
                   EXPECT_EQ(q->start_edit()->displayFormat(), "yyyy-MM-dd");
                   EXPECT_EQ(q->type_box()->currentText(), "不限");
                   EXPECT_TRUE(q->type_box()->isEditable());
                   EXPECT_EQ(q->type_box()->count(), 3);
                   EXPECT_TRUE(q->number_edit()->text().isEmpty());
                   q->findChild<QPushButton*>("btn2")->click();
               });
    EXPECT_EQ(tels().size(), 6u);  // Cancel changes nothing

    query(d1, d2, "13", "呼入");
    auto* made = dlg->query_dialog();
    // Cancel after changing the controls: the next opening shows the last OK's values.
    with_modal([&] { dlg->OnQuery(); },
               [&](QWidget* w) {
                   auto* q = dynamic_cast<dialwise::CQueryDlg*>(w);
                   q->number_edit()->setText("999");
                   q->findChild<QPushButton*>("btn2")->click();
               });
    with_modal([&] { dlg->OnQuery(); },
               [&](QWidget* w) {
                   auto* q = dynamic_cast<dialwise::CQueryDlg*>(w);
                   EXPECT_EQ(q, made);
                   EXPECT_EQ(q->start_edit()->date(), d1);
                   EXPECT_EQ(q->end_edit()->date(), d2);
                   EXPECT_EQ(q->number_edit()->text(), "13");
                   EXPECT_EQ(q->type_box()->currentText(), "呼入");
                   q->findChild<QPushButton*>("btn2")->click();
               });
    EXPECT_EQ(tels(), (std::vector<QString>{"13512345678"}));
}
