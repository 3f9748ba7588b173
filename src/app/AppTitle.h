#pragma once

#include <QString>

namespace lumara::app {

// The application title made from the executable's file name, as error boxes show it: the name up
// to its first full stop, the first letter in upper case and every later one in lower case
// ("/usr/bin/lumara-update" gives "Lumara-update").
QString ApplicationTitle(const QString& executablePath);

}  // namespace lumara::app
