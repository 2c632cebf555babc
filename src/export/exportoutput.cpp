/*
 * Carries finished bytes to disk for both kinds of output. FileOutput collects bytes in its buffer
 * and passes them to a QSaveFile piece by piece, with the final name touched only by commit.
 * MaildirOutput needs its folders made by open before the first deliver, and then treats each mail
 * as a separate file.
 */
#include "export/exportoutput.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace quellary::exporting {

QString FileOutput::open() {
    if (QFileInfo(file_.fileName()).isDir())
        return QStringLiteral("%1: это папка").arg(file_.fileName());
    // Unbuffered because OutBuffer already gathers pieces of about FlushBytes.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return QStringLiteral("%1: %2").arg(file_.fileName(), file_.errorString());
    return {};
}

QString FileOutput::write() {
    const qint64 written = file_.write(buffer_.data(), qint64(buffer_.size()));
    // Emptied even when the write failed, so a failed piece is not tried again.
    buffer_.clear();
    if (written < 0 || file_.error() != QFileDevice::NoError)
        return QStringLiteral("%1: %2").arg(file_.fileName(), file_.errorString());
    return {};
}

QString FileOutput::commit() {
    // The last piece is usually below FlushBytes and would stay in the buffer without the forced
    // flush.
    if (QString e = flush(true); !e.isEmpty())
        return e;
    if (!file_.commit())
        return QStringLiteral("%1: %2").arg(file_.fileName(), file_.errorString());
    return {};
}

QString MaildirOutput::open() {
    if (QFileInfo(root_).exists() && !QFileInfo(root_).isDir())
        return QStringLiteral("%1: это не папка").arg(root_);
    for (const char* sub : {"tmp", "new", "cur"})
        if (!QDir().mkpath(root_ + QLatin1Char('/') + QLatin1String(sub)))
            return QStringLiteral("%1: не удалось создать папку %2").arg(root_, QLatin1String(sub));
    return {};
}

QString MaildirOutput::deliver(const OutBuffer& mail, qint32 number, const QString& key) {
    // Number 42 with key abc gives 0000042.abc.quellary; the zeros make names sort by number up to
    // seven digits.
    const QString name =
        QStringLiteral("%1.%2.quellary").arg(number, 7, 10, QLatin1Char('0')).arg(key);
    const QString tmp = root_ + QStringLiteral("/tmp/") + name;
    QFile file(tmp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(mail.data(), qint64(mail.size())) != qint64(mail.size()) || !file.flush()) {
        // The error text is taken before close, which clears it.
        const QString e = QStringLiteral("%1: %2").arg(tmp, file.errorString());
        file.close();
        QFile::remove(tmp);
        return e;
    }
    file.close();
    const QByteArray from = QFile::encodeName(tmp);
    const QByteArray to = QFile::encodeName(root_ + QStringLiteral("/new/") + name);
    // On POSIX, rename replaces an existing file, which QFile::rename refuses to do; exporting
    // again relies on this.
    if (std::rename(from.constData(), to.constData()) != 0) {
        QFile::remove(tmp);
        return QStringLiteral("%1: не удалось переместить в new").arg(tmp);
    }
    return {};
}

} // namespace quellary::exporting
