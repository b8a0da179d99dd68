#pragma once

#include <QString>

// Where the application keeps its files.
namespace AppPaths {

// The application data folder: the user's generic data location followed by
// "Zumvel" (the home folder followed by "Zumvel" when the system names no data
// location). Computing it creates nothing.
QString applicationDataDirectory();

// The file of the standard settings store: the user's generic config location
// followed by "Zumvel/settings.json".
QString standardSettingsFile();

}  // namespace AppPaths
