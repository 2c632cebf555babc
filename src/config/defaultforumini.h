#pragma once

#include <QString>

namespace quellary {

// What to do when a file is already at the path.
enum class ExistingForumIni {
    Keep,    // leave it: the user's own, or one another copy of the program made meanwhile
    Replace, // put the default in its place: it was found to list nothing
};

// Writes the forum.ini of a new program folder at `path`: the six forums this
// program knows in "FORUMS", a section per forum with its "name" and, for the
// configured forums, the address keys a download needs ("URL", and "URL1" for
// lun_bekt) left empty for the user to fill in, and logging off. The file is
// made beside `path` and renamed into place, so a half-written file never takes
// the name. Returns true when `path` holds a forum.ini afterwards (this one, or,
// with Keep, one that was there), false when the file could not be made.
bool WriteDefaultForumIni(const QString& path, ExistingForumIni existing = ExistingForumIni::Keep);

} // namespace quellary
