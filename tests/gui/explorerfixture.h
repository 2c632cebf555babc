/*
 * Gives the window tests a main window, a home directory with forum.ini and vtr.mdb, scripted
 * prompts and a fixed clock. SetUp writes the files, but there is no tree until a test calls
 * build, which sets the view, opens the archive and builds. Tests then look nodes up by key and
 * read their text, images and state through the small helpers. A derived fixture runs this SetUp
 * first and can then add records or ini sections before build.
 */
#pragma once
// A main window on a small fixture archive of eight messages, for the window tests.

#include "browser/nodekeys.h"
#include "browser/treemodel.h"
#include "browser/treeview.h"
#include "support/testsupport.h"
#include "window/vtrexplorer.h"

#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

namespace quellary::test {

// The body ends in the message number, so a text search can tell messages apart: kod 12 gives
// "Текст сообщения 12".
inline MessageRecord msg(qint32 kod, qint32 parent, const QString& tema, const QString& data,
                         const QString& avtor, const QString& mail = {}) {
    return Record(kod, parent, tema, data, avtor, mail,
                  QStringLiteral("Текст сообщения %1").arg(kod));
}

// Eight messages: two threads from the start, a third whose top comes after a
// reply to it, a reply to a missing message with a reply of its own.
inline std::vector<MessageRecord> fixtureMessages() {
    // Message 3 is dated before message 2, which it answers, so number order and date order
    // differ. The authors vary too: message 2 has spaces around the name and a mail of spaces, 3
    // has an empty author, 5 a null one, and 7 and 8 differ only in the case of the first letter.
    return {
        msg(1, 0, QStringLiteral("Первая"), QStringLiteral("2003-03-01 10:00:00"),
            QStringLiteral("Иван"), QStringLiteral("ivan@example.ru")),
        msg(2, 1, QStringLiteral("Re: Первая"), QStringLiteral("2003-03-09 13:00:00"),
            QStringLiteral(" Иван "), QStringLiteral("   ")),
        msg(3, 2, QStringLiteral("Re: Re: Первая"), QStringLiteral("2003-03-02 08:30:00"),
            QStringLiteral("")),
        msg(4, 0, QStringLiteral("Вторая"), QStringLiteral("2003-02-15 09:00:00"),
            QStringLiteral("Анна")),
        msg(5, 99, QStringLiteral("Ответ в пустоту"), QStringLiteral("2003-02-16 09:00:00"),
            QString()),
        msg(6, 5, QStringLiteral("Re: Ответ в пустоту"), QStringLiteral("2003-02-17 09:00:00"),
            QStringLiteral("Анна")),
        msg(7, 8, QStringLiteral("Раньше родителя"), QStringLiteral("2003-02-18 09:00:00"),
            QStringLiteral("Борис")),
        msg(8, 0, QStringLiteral("Третья"), QStringLiteral("2003-03-10 11:00:00"),
            QStringLiteral("борис")),
    };
}

class ExplorerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        home.writeCp1251(QStringLiteral("forum.ini"),
                         QStringLiteral("[FORUMS]\r\nmax=2\r\nf1=vtr\r\nf2=kmb-an\r\n"
                                        "[vtr]\r\nname=Vantoria\r\nStopDownLoad=0\r\n"
                                        "[kmb-an]\r\nname=Аналитики\r\nDOMAIN=an\r\n"
                                        "StopDownLoad=0\r\n"));
        archivePath = home.file(QStringLiteral("vtr.mdb"));
        Archive::create(archivePath);
        Archive::open(archivePath)->addRecords(fixtureMessages());
    }
    // The default locale is process-wide, so it is set to C again for the tests that follow.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // Opens the fixture archive and builds with the given view settings.
    void build(bool thread, bool date, bool author, int exView, const QString& format) {
        w.state.view.vwThread = thread;
        w.state.view.vwDate = date;
        w.state.view.vwAuthor = author;
        w.state.view.exView = static_cast<ThreadOpening>(exView);
        w.state.view.vwHighLight = 2;
        w.state.view.viewDays = WholeArchiveDays;
        w.state.view.applyMessageFormat(format);
        // A failed assertion returns from build alone: BuildTree is skipped, but the calling test
        // goes on.
        ASSERT_TRUE(w.OpenBase(archivePath));
        w.BuildTree();
    }

    TreeNode* node(const QString& key) const { return w.treeModel()->find(key); }
    QStringList childKeys(const QString& key) const {
        ArchiveTreeModel* m = w.treeModel();
        QStringList keys;
        // Null stands for the root, so an empty key lists the top-level nodes.
        TreeNode* n = key.isEmpty() ? nullptr : node(key);
        for (int i = 0; i < m->childCount(n); ++i)
            keys << m->key(m->child(n, i));
        return keys;
    }
    QString text(const QString& key) const { return w.treeModel()->text(node(key)); }
    bool expanded(const QString& key) const { return w.treeModel()->isExpanded(node(key)); }
    std::pair<int, int> images(const QString& key) const {
        return {w.treeModel()->image(node(key)), w.treeModel()->selectedImage(node(key))};
    }
    QString field(const char* name) const {
        // Line edits are tried first, then plain text edits. The name must belong to one of them,
        // since the second result is used unchecked.
        if (auto* e = w.findChild<QLineEdit*>(QString::fromUtf8(name)))
            return e->text();
        return w.findChild<QPlainTextEdit*>(QString::fromUtf8(name))->toPlainText();
    }

    TempHome home;
    ScriptedPrompter prompts;
    // One hour after message 8, the newest, so a view limited to one day still holds that message.
    FixedClock clock{QDateTime(QDate(2003, 3, 10), QTime(12, 0))};
    QString archivePath;
    // Declared last, so it is destroyed first, while the home directory, the prompts and the clock
    // still exist.
    VTRExplorer w;
};

} // namespace quellary::test
