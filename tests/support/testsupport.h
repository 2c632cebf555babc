#pragma once
// Helpers shared by the test programs.

#include "archive/record.h"
#include "config/prompter.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <map>

#include <ostream>

// Failed comparisons of texts print the text, not its bytes.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace quellary::test {

// A message record with the fields tests care about.
inline MessageRecord Record(qint32 kod, qint32 parent, const QString& tema, const QString& data,
                            const QString& avtor, const QString& mail, const QString& tekst) {
    MessageRecord r;
    r.number = kod;
    r.replyTo = parent;
    r.subject = tema;
    r.date = data;
    r.author = avtor;
    r.authorMail = mail;
    r.text = tekst;
    return r;
}

// A digest of a file's bytes ("unreadable" when it cannot be read).
QByteArray FileDigest(const QString& path);
// Every file of a folder with a digest of its bytes: equal states mean that
// nothing in the folder was changed, added or removed.
std::map<QString, QByteArray> FolderState(const QString& folder);

// A temporary program folder: QUELLARY_HOME points at it for the fixture's life.
class TempHome {
public:
    TempHome();
    ~TempHome();
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }
    // Writes `text` as Windows-1251 with the line ends it contains.
    void writeCp1251(const QString& name, const QString& text) const;
    QString readCp1251(const QString& name) const;

private:
    QTemporaryDir dir_;
    QByteArray oldHome_;
    bool hadHome_ = false;
};

// A prompter that records what it was asked and answers from a script.
class ScriptedPrompter : public Prompter {
public:
    struct Asked {
        enum Kind { Message, Question, Input } kind;
        QString text;
        QString title;
        PromptIcon icon;
    };
    ScriptedPrompter();
    ~ScriptedPrompter() override;

    void message(const QString& text, PromptIcon icon, const QString& title) override;
    bool question(const QString& text, const QString& title, PromptIcon icon) override;
    QString input(const QString& prompt, const QString& title, const QString& def) override;

    std::deque<bool> questionAnswers; // empty: answers Cancel
    std::deque<QString> inputAnswers; // empty: answers ""
    std::vector<Asked> asked;
};

// Fixes Now() for the fixture's life.
class FixedClock {
public:
    explicit FixedClock(const QDateTime& now);
    ~FixedClock();
    void set(const QDateTime& now);

private:
    QDateTime now_;
};

} // namespace quellary::test
