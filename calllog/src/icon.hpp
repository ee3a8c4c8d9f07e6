#pragma once
#include <QIcon>

namespace dialwise {
// The program's icon (windows, the about box), drawn rather than shipped as a file.
QIcon app_icon();
}
