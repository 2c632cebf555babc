#pragma once
// Tree node keys: what a node is and, for a message, which message it shows.

#include <QString>
#include <optional>

namespace quellary {

namespace NodeKey {
inline const QString Thread = QStringLiteral("Цепочка");
inline const QString Broken = QStringLiteral("Хлам");
inline const QString Date = QStringLiteral("Дата");
inline const QString Author = QStringLiteral("Автор");
inline const QString Results = QStringLiteral("Результаты");
inline const QString Anchor = QStringLiteral("Q");
// Message key prefixes: thread branch, by date, by author (Latin), search results (Cyrillic).
inline constexpr QChar ThreadPrefix = u'C';
inline constexpr QChar DatePrefix = u'D';
inline constexpr QChar AuthorPrefix = u'A';
inline constexpr QChar ResultPrefix = u'П';
inline constexpr QChar AuthorNodePrefix = u'W';
} // namespace NodeKey

// "(...пусто...)": stands for an empty subject or author.
inline const QString EmptyText = QStringLiteral("(...пусто...)");

// The prefix followed by the number as seven digits with leading zeros.
QString MessageKey(QChar prefix, qint32 kod);

// The message number a key stands for: the last seven characters of a key
// beginning with "D", "A", "C" or "П"; 0 for every other key.
qint32 msgKod(const QString& msgKey);

// The status text shown for a selected node that is not a message, by its key
// and its number of children; nothing for year, month and day nodes (the
// status text stays as it was).
std::optional<QString> CategoryInfoText(const QString& key, const QString& text, int children);

} // namespace quellary
