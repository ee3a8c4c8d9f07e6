// Dialwise: the call log of the counter. Lists, queries, plays and deletes the calls that the
// plug-in logged in Data.mdb beside this program, purges old ones at start and edits the
// recording settings in Config.ini.
//   Dialwise           the window
//   Dialwise --list    starts as the window does (settings, purge, list), prints the list's rows
//                      (its six columns, tab-separated, one row a line) and ends; offscreen
//                      unless QT_QPA_PLATFORM says otherwise
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app_settings.hpp"
#include "dialwise_dlg.hpp"
#include "qt_msgbox.hpp"
#include "qv/calldb.hpp"
#include "qv/fs.hpp"
#include "services.hpp"

using namespace dialwise;

int main(int argc, char** argv) {
    bool list_only = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--list") == 0) list_only = true;
    if (list_only && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName("Dialwise");

    const std::string dir = GetAppDirectory();
    ProgramSettings settings = read_program_settings(
        qv::calldb::RecordingSettings(qv::path_join(dir, qv::calldb::kConfigFile), dir));

    // On a display the boxes are windows; QV_UI still picks the stderr or scripted back end.
    QtMessageBackend qt_boxes;
    if (!std::getenv("QV_UI") && has_display()) qv::ui::set_message_backend(&qt_boxes);

    DesktopOpener opener;
    DialogFolderChooser chooser;
    CDialwiseDlg dlg(settings, DialwiseEnv{dir, &opener, &chooser, {}});
    if (list_only) {
        for (const auto& row : dlg.rows()) {
            QString line;
            for (size_t c = 0; c < row.size(); ++c) line += (c ? "\t" : "") + row[c];
            std::puts(line.toUtf8().constData());
        }
        qv::ui::set_message_backend(nullptr);
        return 0;
    }
    QObject::connect(&dlg, &QDialog::finished, &app, [] { QCoreApplication::exit(0); });
    dlg.show();
    const int code = QApplication::exec();
    qv::ui::set_message_backend(nullptr);
    return code;
}
