// Dialwise: the call log of the counter. Lists, queries, plays and deletes the calls that the
// plug-in logged in Data.mdb beside this program, purges old ones at start and edits the
// recording settings in Config.ini.
//   Dialwise           the window
//   Dialwise --list    starts as the window does (settings, purge, list), prints the list's rows
//                      (its six columns, tab-separated, one row a line) and ends; offscreen
//                      unless QT_QPA_PLATFORM says otherwise
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "app_settings.hpp"
#include "dialwise_dlg.hpp"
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

    DesktopOpener opener;
    DialogFolderChooser chooser;
    CDialwiseDlg dlg(settings, DialwiseEnv{dir, &opener, &chooser, {}});
    if (list_only) {
        for (const auto& row : dlg.rows()) {
            QString line;
            for (size_t c = 0; c < row.size(); ++c) line += (c ? "\t" : "") + row[c];
            std::puts(line.toUtf8().constData());
        }
        return 0;
    }
    QObject::connect(&dlg, &QDialog::finished, &app, [] { QCoreApplication::exit(0); });
    dlg.show();
    // Message boxes go through the UI layer, which shows them on this application's thread
    // when a display is present (QV_UI unset); QV_UI picks the stderr or scripted back end.
    return QApplication::exec();
}
