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

// What the forum.ini at `path` is to the start of the program.
enum class ForumIniState {
    Usable,     // a file that lists forums or other keys: read as it is
    Missing,    // no file there
    Empty,      // a file without a key, or with only "FORUMS" "max" (no forum listed)
    Unreadable, // something that is not read: not a regular file, too large, no right to read
};
struct ForumIniCheck {
    ForumIniState state = ForumIniState::Missing;
    QString why; // for Unreadable: a text for the user that names the file and the reason
};
ForumIniCheck CheckForumIni(const QString& path);

// Creates `folder` and makes sure it holds a forum.ini: a missing or empty one
// is written with the default forums (defaultforumini.h), and then the archive
// folder of each forum it lists is created too ("PATHDB", else `folder`/key),
// as far as it can be (the open dialog tells of a forum folder that is missing).
// A forum.ini that is not read is left as it is: nothing is written, and the
// program goes on with an empty forum list. Returns "" on success, else a text
// for the user that says what could not be made, or why forum.ini is not read.
QString CreateProgramFolder(const QString& folder);

// The start of the program and of the archive tool: CreateProgramFolder() of
// ProgramFolder(). Returns "" when all is well, else the text to show.
QString PrepareProgramFolder();

// The archive folder of a listed forum, GetPathDB(): its "PATHDB", else
// ProgramFolder()/key (then written to forum.ini). For the open dialog, which
// says when a forum's folder is missing and offers to create it.
bool ForumFolderExists(const QString& sourceKey);
// Creates that folder with its parents. Returns "" when it exists afterwards,
// else "Не удалось создать папку форума <key>: <folder>".
QString CreateForumFolder(const QString& sourceKey);

} // namespace quellary
