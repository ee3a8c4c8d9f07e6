#include "services.hpp"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

namespace dialwise {

bool DesktopOpener::open(const std::string& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

std::optional<std::string> DialogFolderChooser::choose(QWidget* owner, const QString& title) {
    QString dir = QFileDialog::getExistingDirectory(owner, title, QString(), QFileDialog::ShowDirsOnly);
    if (dir.isEmpty()) return std::nullopt;
    return dir.toStdString();
}

}  // namespace dialwise
