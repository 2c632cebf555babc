#pragma once

#include <QString>

namespace quellary {

// The folder that holds forum.ini, forum.log, readme.txt, the default archive
// folders and the export folders:
// - $QUELLARY_HOME when set (read on every call);
// - else the executable's folder, when it already holds a forum.ini (a copy
//   kept in a folder of its own) or lies in this project's build tree;
// - else the per-user data folder, QStandardPaths::AppDataLocation: an
//   installed program's bin folder is shared by every program and every user,
//   writable or not (it is writable for root).
// Which of the last two applies is decided once per process, on the first call
// after the application object and its names exist.
QString ProgramFolder();

// ProgramFolder() + "/forum.ini"
QString ForumIniPath();

// The rule behind ProgramFolder() when $QUELLARY_HOME is not set:
// `executableFolder` when it holds a forum.ini or lies in the build tree, else
// `perUserFolder`.
QString ChooseProgramFolder(const QString& executableFolder, const QString& perUserFolder);

// Creates `folder` and, when it holds no forum.ini yet, the default one
// (defaultforumini.h). Returns "" on success, else a text for the user that
// says what could not be made, or why the forum.ini there is not read.
QString CreateProgramFolder(const QString& folder);

// The first start of an installed program: when the program folder is the
// per-user one, creates it with its default forum.ini if missing. Returns ""
// on success or when there was nothing to do, else what failed; in any program
// folder, a forum.ini that is not read (IniFile::refusal) is what failed.
QString PrepareProgramFolder();

} // namespace quellary
