/*
 * Builds the keys of message nodes, reads the message number back from them, and picks the status
 * text for other nodes by their key.
 */
#include "browser/nodekeys.h"

#include "text/number.h"

namespace quellary {

QString MessageKey(QChar prefix, qint32 kod) {
    // Seven is the least width, not a limit, so msgKod() gets back numbers up to 9999999: 42 under
    // D gives D0000042.
    return prefix + QStringLiteral("%1").arg(kod, 7, 10, QLatin1Char('0'));
}

qint32 msgKod(const QString& msgKey) {
    if (msgKey.isEmpty())
        return 0;
    const QChar first = msgKey.front();
    // The first character is enough to decide: category keys are Cyrillic words, so "Автор" does
    // not match the Latin A.
    if (first != NodeKey::DatePrefix && first != NodeKey::AuthorPrefix &&
        first != NodeKey::ThreadPrefix && first != NodeKey::ResultPrefix)
        return 0;
    return static_cast<qint32>(ReadWholeNumber(msgKey.right(7)));
}

std::optional<QString> CategoryInfoText(const QString& key, const QString& text, int children) {
    const QString n = QString::number(children);
    if (key == NodeKey::Broken)
        return QStringLiteral("Здесь отображаются все сообщения, которые являются ответами на "
                              "сообщения, которые отсутствуют в базе. Оборванных цепочек : ") +
               n;
    if (key == NodeKey::Thread)
        return QStringLiteral("Здесь отображаются сообщения, отсортированные по темам "
                              "(цепочкам). Загружено цепочек : ") +
               n;
    if (key == NodeKey::Results)
        return QStringLiteral("Здесь отображаются результаты поиска по архиву");
    if (key == NodeKey::Date)
        return QStringLiteral("Здесь отображаются сообщения, отсортированные по дате");
    if (key == NodeKey::Author)
        return QStringLiteral("Здесь отображаются сообщения, отсортированные по авторам. "
                              "Авторов : ") +
               n;
    // The author's name follows the prefix in the key, so only the start is compared.
    if (key.startsWith(NodeKey::AuthorNodePrefix))
        return QStringLiteral("Автор : ") + text + QStringLiteral(". Сообщений : ") + n;
    // Message keys such as C0000042 also end here, like day keys such as Y2024M3Z5.
    return std::nullopt;
}

} // namespace quellary
