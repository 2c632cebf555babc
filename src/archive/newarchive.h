#pragma once
// Making a new archive of a listed forum: what the open dialog's "Новый архив…"
// and `quellary-archive create` do. An archive belongs to the first listed
// forum whose source key begins its file name (forumrecognition.h), so a name
// is checked against the forum list before anything is made.

#include <QString>

namespace quellary {

// The file name a new archive of forum `sourceKey` is offered under, in the
// forum's folder (GetPathDB): "<key>.mdb"; when that is taken,
// "<key><year>.mdb" with this year (Now()), then "<key><year>-2.mdb" and on.
// Nothing is created.
QString ProposedArchivePath(const QString& sourceKey);

// Why `path` cannot be the name of a new archive of forum `sourceKey`, or of
// any listed forum when `sourceKey` is empty: a text for the user that says
// why, or "" when the name is good. The file name must begin with the key
// (letter case aside) and not be taken for an earlier listed forum's archive,
// and it must end in ".mdb", the only files the open dialog lists.
QString ArchiveNameProblem(const QString& path, const QString& sourceKey = {});

// Checks the name as ArchiveNameProblem does, creates the archive's folder with
// its parents and then the empty archive (Archive::create: never over an
// existing file). Returns "" on success, else what stopped it.
QString CreateNewArchive(const QString& path, const QString& sourceKey = {});

} // namespace quellary
