#pragma once
// Where an archive export's bytes go: one file, written under a temporary
// name and renamed when whole, or a Maildir, each mail written in tmp/ and
// moved to new/. Errors come back as the text to show; empty for none.

#include "export/exportbuffer.h"

#include <QSaveFile>
#include <QString>

namespace quellary::exporting {

// Bytes are handed to the file in pieces of about this size.
inline constexpr size_t FlushBytes = 1 << 20;

// The bytes of a single-file export, through a temporary file renamed when
// it is whole.
class FileOutput {
public:
    explicit FileOutput(const QString& path) : file_(path) {}
    QString open();
    OutBuffer& buffer() { return buffer_; }
    // Hands the buffer on when it is large; an error text when that failed.
    QString flush(bool always = false) {
        if (buffer_.empty() || (!always && buffer_.size() < FlushBytes))
            return {};
        return write();
    }
    QString commit();
    void discard() { file_.cancelWriting(); }

private:
    QString write();

    QSaveFile file_;
    OutBuffer buffer_;
};

// A Maildir: each mail written in tmp/ and moved to new/ when whole.
class MaildirOutput {
public:
    explicit MaildirOutput(const QString& path) : root_(path) {}
    QString open();
    // The mail's file name: the same for the same message every time, so an
    // export into the same Maildir again replaces rather than doubles it.
    QString deliver(const OutBuffer& mail, qint32 number, const QString& key);

private:
    QString root_;
};

} // namespace quellary::exporting
