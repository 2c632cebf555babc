#pragma once
// An import sink that keeps every call in order as one line of text, and the
// records it was given.

#include "archive/archive.h"
#include "download/importsink.h"

#include <QString>
#include <QStringList>
#include <set>
#include <vector>

namespace quellary::test {

class RecordingSink : public ImportSink {
public:
    bool msgExist(qint32 n) override {
        calls << QStringLiteral("exist %1").arg(n);
        if (existFails)
            throw ArchiveError(QStringLiteral("база занята"));
        return existing.contains(n);
    }
    void Bar(const QString& text) override { calls << QStringLiteral("bar ") + text; }
    void setRowStatus(const QString& text) override { calls << QStringLiteral("status ") + text; }
    void setRowFields(const QString& kod, const QString& author, const QString& subject,
                      const QString& date) override {
        calls << QStringLiteral("fields ") + QStringList{kod, author, subject, date}.join(u'|');
    }
    void eventLog(const QString& text) override { calls << QStringLiteral("log ") + text; }
    void addRecord(const MessageRecord& record) override {
        calls << QStringLiteral("add %1").arg(record.number);
        if (saveFails)
            throw ArchiveError(QStringLiteral("диск полон"));
        records.push_back(record);
    }

    // The calls of one kind ("log ", "status "...), without their prefix.
    QStringList only(const QString& prefix) const {
        QStringList out;
        for (const QString& c : calls)
            if (c.startsWith(prefix))
                out << c.mid(prefix.size());
        return out;
    }

    std::set<qint32> existing;
    bool existFails = false;
    bool saveFails = false;
    QStringList calls;
    std::vector<MessageRecord> records;
};

} // namespace quellary::test
