// Renders the call-log program's windows offscreen to PNG files, on a program folder with a few
// calls: calllog_shots FOLDER writes main.png, query.png, settings.png and about.png there.
#include <QApplication>
#include <QTreeWidget>
#include <cstdio>

#include "about_dlg.hpp"
#include "app_settings.hpp"
#include "dialwise_dlg.hpp"
#include "fixture.hpp"
#include "query_dlg.hpp"
#include "settings_dlg.hpp"

using namespace calllog_test;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: calllog_shots FOLDER\n");
        return 2;
    }
    const std::string out = argv[1];
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ProgramFolder f;
    f.set("AutoDeleteSeconds", "1");
    f.set("Seconds", "10");
    const struct {
        const char* tel;
        const char* type;
        const char* date;
        const char* duration;
        const char* file;
    } calls[] = {
        {"13512345678", "呼入", "2026-12-30 09:15:02", "00:01:05", "2026-12-30/091502.wav"},
        {"02188886666", "呼出", "2026-12-30 10:02:40", "00:03:12", "2026-12-30/100240.wav"},
        {"13800138000", "呼入", "2026-12-30 11:47:09", nullptr, nullptr},
        {"075583330000", "呼出", "2026-12-31 08:30:55", "00:00:42", "2026-12-31/083055.wav"},
        {"13911112222", "呼入", "2026-12-31 09:05:18", "00:12:30", "2026-12-31/090518.wav"},
    };
    for (auto& c : calls)
        f.call(c.tel, c.type, c.date, c.duration ? std::optional<std::string>(c.duration) : std::nullopt,
               c.file ? f.file(std::string("Records/") + c.file) : "");
    dialwise::ProgramSettings settings = dialwise::read_program_settings(qv::calldb::RecordingSettings::in_folder(f.path));
    dialwise::CDialwiseDlg dlg(settings, dialwise::DialwiseEnv{f.path + "/", nullptr, nullptr, {}});
    dlg.list()->setCurrentItem(dlg.list()->topLevelItem(1));
    dlg.show();
    bool ok = dlg.grab().save(QString::fromStdString(out + "/main.png"));

    dialwise::CQueryDlg query(&dlg);
    query.show();
    ok = query.grab().save(QString::fromStdString(out + "/query.png")) && ok;
    dlg.OnSettings();
    ok = dlg.settings_dialog()->grab().save(QString::fromStdString(out + "/settings.png")) && ok;
    dialwise::CAboutDlg about(&dlg);
    about.show();
    ok = about.grab().save(QString::fromStdString(out + "/about.png")) && ok;
    return ok ? 0 : 1;
}
