#pragma once

#include <QString>

namespace quellary {

// The folder that holds forum.ini, forum.log, readme.txt, the default archive
// folders and the export folders: $QUELLARY_HOME when set, else the folder of
// the executable. Built anew on every call.
QString ProgramFolder();

// ProgramFolder() + "/forum.ini"
QString ForumIniPath();

} // namespace quellary
