#pragma once
// The forum list of forum.ini section "FORUMS".

#include <QString>
#include <QStringList>
#include <cstdint>

namespace quellary {

// Entry 0 of every forum list.
inline const QString UnrecognisedForum = QStringLiteral("Неопознанный формат базы");

// "FORUMS" "max"; writes "5" first when the key is missing or empty.
std::int16_t GetForumMax();

// Entry 0 "Неопознанный формат базы", then "f1".."fN" up to the first empty key
// (at most "max" of them). Read afresh from forum.ini on every call.
QStringList GetForumList();

} // namespace quellary
