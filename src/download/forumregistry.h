#pragma once
// What the download library makes for each forum of the table in
// config/forumtable.h: its page parser, its driver, and the check that the
// addresses a run needs are set.

#include "config/forumtable.h"

#include <QString>
#include <QStringView>
#include <memory>

namespace quellary {

class ForumDriver;

// A page parser of a configured forum: one field ("Тема", "Автор", "Дата",
// "Вответ", "АвторMail", "Текст") of a page, the empty text when it is not there.
using PageParser = QString (*)(const QString& page, const QString& field);
// The parser of a configured forum; nullptr for a built-in one.
PageParser ForumParser(const ForumInfo& forum);

// The driver of a run for the forum of `key`; `kmbDomain` names the analysts'
// forum's host. Nothing for a key the program does not know.
std::unique_ptr<ForumDriver> MakeForumDriver(QStringView key, const QString& kmbDomain = {});

// The first of the forum's address keys that forum.ini leaves missing or empty;
// the empty text when every one is set.
QString MissingAddressKey(const ForumInfo& forum);
// What a refused run says: the forum and the key to set.
QString MissingAddressText(const ForumInfo& forum, const QString& key);

} // namespace quellary
