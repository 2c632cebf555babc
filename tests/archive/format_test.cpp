// The numbered forms of an archive: files of every earlier form (generated
// by fixtures/make.sh from the statements their program ran) read as they are
// and brought to the current form a step at a time.

#include "archive/archive.h"
#include "archive/archivefiles.h"
#include "archive/schema.h"
#include "support/testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

using namespace quellary;

namespace {

const QString fixtureFolder =
    QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/fixtures");
const QString fixedIdentity = QStringLiteral("00112233445566778899aabbccddeeff");

// Every fixture holds messages 1 to 8 less 4 and 6, deleted after they were
// added (their removals from the index pending where the form has them).
struct Form {
    const char* file;
    int told;       // the form its objects show
    bool index;     // holds the search index
    bool identity;  // holds the fixed identity
    qint64 pending; // removals from the index left pending
    int stored = 0; // PRAGMA user_version
    std::size_t ledgerLines = 0;
};
const Form earlierForms[] = {
    // Without the index, the first form is already what the second one is.
    {"form1.mdb", 2, false, false, 0},
    {"form1-index.mdb", 1, true, false, 0},
    {"form2.mdb", 2, true, false, 2},
    {"form3-noindex.mdb", 3, false, true, 0},
    {"form3.mdb", 3, true, true, 2},
    {"form4.mdb", 4, true, true, 2, 4, 2},
    // Rows 4 and 6 were still waiting for the index: deleting them left no removals.
    {"form5.mdb", 5, true, true, 0, 5, 2},
};

// The file's objects (kind, name, table and SQL, white space aside), sorted:
// equal lists mean the same form, whatever order the objects were made in.
QStringList objectsOf(const QString& path) {
    SQLite::Database db(ImmutableUri(path), SQLite::OPEN_READONLY | SQLite::OPEN_URI);
    SQLite::Statement s(db, "SELECT type, name, tbl_name, sql FROM sqlite_master");
    QStringList objects;
    while (s.executeStep()) {
        QStringList fields;
        for (int i = 0; i < 4; ++i)
            fields << QString::fromStdString(s.getColumn(i).getString()).simplified();
        objects << fields.join(QLatin1Char('|'));
    }
    objects.sort();
    return objects;
}

int storedVersion(const QString& path) {
    SQLite::Database db(ImmutableUri(path), SQLite::OPEN_READONLY | SQLite::OPEN_URI);
    return StoredArchiveVersion(db);
}

QString identityInFile(const QString& path) {
    SQLite::Database db(ImmutableUri(path), SQLite::OPEN_READONLY | SQLite::OPEN_URI);
    return ArchiveIdentityOf(db);
}

std::vector<qint32> kods(const std::vector<SearchHit>& hits) {
    std::vector<qint32> k;
    for (const auto& h : hits)
        k.push_back(h.number);
    return k;
}

// What every fixture's messages answer, whichever form it has: a word after
// the U+0000 of message 3 is found, the deleted messages are not.
void expectMessagesOfTheFixtures(Archive& a, const std::vector<qint32>& gone = {4, 6}) {
    EXPECT_EQ(a.count(), 8 - qint64(gone.size()));
    const auto without = [&](std::vector<qint32> all) {
        std::erase_if(
            all, [&](qint32 k) { return std::find(gone.begin(), gone.end(), k) != gone.end(); });
        return all;
    };
    const std::pair<const char*, std::vector<qint32>> searches[] = {
        {"солнечно", without({1, 5})}, {"ДОЖДЬ", without({2})},    {"скрытое", without({3})},
        {"исчезнувший", {}},           {"ответ на", without({7})}, {"ёж", without({8})},
    };
    for (const auto& [text, hits] : searches)
        EXPECT_EQ(kods(a.search(QString::fromUtf8(text))), hits) << text;
    ASSERT_TRUE(a.record(3));
    EXPECT_EQ(a.record(3)->text,
              QStringLiteral("видно") + QChar(0) + QStringLiteral(" скрытое слово"));
}

// The search index's own comparison of its postings with the texts.
void expectIndexIntact(const QString& path) {
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
    EXPECT_NO_THROW(
        db.exec("INSERT INTO \"БазаПоиск\" (\"БазаПоиск\", rank) VALUES ('integrity-check', 1)"));
}

class FormTest : public ::testing::Test {
protected:
    // A copy of the fixture in a folder of its own.
    QString copyOf(const char* fixture) {
        const QString dir = home.file(QStringLiteral("f%1").arg(n++));
        QDir().mkpath(dir);
        const QString file = dir + QStringLiteral("/vtr.mdb");
        EXPECT_TRUE(QFile::copy(fixtureFolder + QLatin1Char('/') + QLatin1String(fixture), file))
            << fixture;
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return file;
    }
    // The objects of an archive this program makes now.
    QStringList currentObjects(bool withSearchIndex) {
        const QString file = home.file(QStringLiteral("new%1.mdb").arg(n++));
        Archive::create(file, withSearchIndex);
        EXPECT_EQ(storedVersion(file), CurrentArchiveVersion());
        return objectsOf(file);
    }
    test::TempHome home;
    int n = 0;
};

} // namespace

TEST_F(FormTest, EveryEarlierFormIsReadInTheFormItHasAndLeftAsItWas) {
    for (const Form& form : earlierForms) {
        SCOPED_TRACE(form.file);
        const QString file = copyOf(form.file);
        const QString dir = QFileInfo(file).path();
        ASSERT_EQ(storedVersion(file), form.stored);
        const auto before = test::FolderState(dir);
        // An inspecting open leaves nothing beside the file, a read-only one
        // may (SQLite's shared memory), but neither changes the file.
        for (const bool inspect : {true, false}) {
            auto a = Archive::open(file, Archive::Options{5000, !inspect, inspect});
            EXPECT_TRUE(a->isReadOnly());
            EXPECT_EQ(a->formVersion(), form.told);
            EXPECT_EQ(a->hasSearchIndex(), form.index);
            EXPECT_EQ(a->identity(), form.identity ? fixedIdentity : QString());
            EXPECT_EQ(a->ledger().size(), form.ledgerLines);
            expectMessagesOfTheFixtures(*a);
            EXPECT_EQ(a->applyPendingIndexDeletes(Archive::AllPendingIndexDeletes), 0);
            if (form.index) {
                const SearchIndexCheck check = a->checkSearchIndex();
                EXPECT_TRUE(check.sound()) << check.postingsProblem.toStdString();
            }
            a.reset();
            if (inspect) {
                EXPECT_EQ(test::FolderState(dir), before);
            }
        }
        EXPECT_EQ(test::FileDigest(file), before.at(QStringLiteral("vtr.mdb")));
        EXPECT_EQ(storedVersion(file), form.stored);
    }
}

TEST_F(FormTest, EveryEarlierFormIsBroughtToTheCurrentOneByAWritableOpen) {
    const QStringList withIndex = currentObjects(true);
    const QStringList withoutIndex = currentObjects(false);
    for (const Form& form : earlierForms) {
        SCOPED_TRACE(form.file);
        const QString file = copyOf(form.file);
        QString identity;
        {
            auto a = Archive::open(file);
            EXPECT_FALSE(a->isReadOnly());
            EXPECT_EQ(a->formVersion(), CurrentArchiveVersion());
            EXPECT_EQ(a->hasSearchIndex(), form.index);
            identity = a->identity();
            if (form.identity)
                EXPECT_EQ(identity, fixedIdentity);
            else
                EXPECT_TRUE(
                    QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(identity).hasMatch())
                    << identity.toStdString();
            // The identity is in the file itself at once.
            EXPECT_EQ(identityInFile(file), identity);
            expectMessagesOfTheFixtures(*a);
            // Removals left pending by the earlier form are made as the
            // current one makes its own; a bulk deletion now leaves its own.
            EXPECT_EQ(a->applyPendingIndexDeletes(Archive::AllPendingIndexDeletes), form.pending);
            a->deleteRecords({7, 8});
            EXPECT_EQ(a->applyPendingIndexDeletes(Archive::AllPendingIndexDeletes),
                      form.index ? 2 : 0);
            a->addRecord(test::Record(7, 6, QStringLiteral("Re: снова"), QStringLiteral(""),
                                      QStringLiteral("Иван"), QString(),
                                      QStringLiteral("ответ на удалённое, снова")));
            expectMessagesOfTheFixtures(*a, {4, 6, 8});
            EXPECT_EQ(a->ledger().size(), form.ledgerLines);
        }
        EXPECT_EQ(storedVersion(file), CurrentArchiveVersion());
        EXPECT_EQ(objectsOf(file), form.index ? withIndex : withoutIndex);
        if (form.index)
            expectIndexIntact(file);

        // A current archive opens without a write, its identity kept.
        const QByteArray bytes = test::FileDigest(file);
        {
            auto a = Archive::open(file);
            EXPECT_EQ(a->identity(), identity);
            EXPECT_EQ(a->formVersion(), CurrentArchiveVersion());
        }
        EXPECT_EQ(test::FileDigest(file), bytes);

        if (form.index) {
            // What another program writes now waits for the index and is
            // found meanwhile; the index's check holds with it waiting.
            {
                SQLite::Database db(file.toStdString(), SQLite::OPEN_READWRITE);
                db.exec("INSERT INTO \"База\" (\"Код\", \"Тема\", \"Текст\") "
                        "VALUES (20, 'Чужая запись', 'написано солнечно другой программой')");
            }
            auto a = Archive::open(file, Archive::Options{5000, true});
            EXPECT_EQ(a->rowsWaitingForSearchIndex(), 1);
            EXPECT_EQ(kods(a->search(QStringLiteral("солнечно"))), (std::vector<qint32>{1, 5, 20}));
            EXPECT_TRUE(a->checkSearchIndex().sound());
        }
    }
}

// Each step, made alone on a file of the form before it, gives the objects
// of the fixture of its own form.
TEST_F(FormTest, EachStepMakesItsFormFromTheOneBeforeIt) {
    struct Case {
        const char* from;
        int target;
        const char* like; // the fixture of the form the step makes
        bool identity;    // given one
    };
    const Case cases[] = {
        {"form1-index.mdb", 2, "form2.mdb", false},
        {"form1.mdb", 2, "form1.mdb", false}, // nothing to change without the index
        {"form2.mdb", 3, "form3.mdb", true},
        {"form1.mdb", 3, "form3-noindex.mdb", true},
        {"form3.mdb", 3, "form3.mdb", false}, // only given its number
        {"form3.mdb", 4, "form4.mdb", false},
        {"form4.mdb", 5, "form5.mdb", false},
        {"form5.mdb", 6, nullptr, false}, // the form archives are made in now
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + std::to_string(c.target));
        const QString file = copyOf(c.from);
        const QString before = identityInFile(file);
        {
            SQLite::Database db(file.toStdString(), SQLite::OPEN_READWRITE);
            EXPECT_EQ(UpgradeArchive(db, c.target), c.target);
            EXPECT_EQ(StoredArchiveVersion(db), c.target);
        }
        EXPECT_EQ(objectsOf(file), c.like ? objectsOf(fixtureFolder + QLatin1Char('/') + c.like)
                                          : currentObjects(true));
        if (c.identity)
            EXPECT_EQ(identityInFile(file).size(), 32);
        else
            EXPECT_EQ(identityInFile(file), before);
        auto a = Archive::open(file, Archive::Options{5000, true});
        EXPECT_EQ(a->formVersion(), c.target);
        expectMessagesOfTheFixtures(*a);
    }
}

// A step that cannot be made leaves the file as it was before it, and the
// archive is used in that form until a later open makes it.
TEST_F(FormTest, AStepThatCannotBeMadeLeavesTheArchiveInTheFormBeforeIt) {
    struct Case {
        const char* what;
        // Keeps the step from being made; the returned function ends that.
        std::function<std::function<void()>(const QString& file)> hinder;
    };
    const Case cases[] = {
        {"another tool's index holds the name of one the step makes",
         [](const QString& file) -> std::function<void()> {
             {
                 SQLite::Database db(file.toStdString(), SQLite::OPEN_READWRITE);
                 db.exec("CREATE INDEX \"БазаПоискОтложено_Код\" ON \"База\" (\"Автор\")");
             }
             return [file] {
                 SQLite::Database db(file.toStdString(), SQLite::OPEN_READWRITE);
                 db.exec("DROP INDEX \"БазаПоискОтложено_Код\"");
             };
         }},
        {"another program holds the write lock",
         [](const QString& file) -> std::function<void()> {
             auto other =
                 std::make_shared<SQLite::Database>(file.toStdString(), SQLite::OPEN_READWRITE);
             other->exec("BEGIN IMMEDIATE");
             return [other] { other->exec("ROLLBACK"); };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = copyOf("form1-index.mdb");
        const QStringList before = objectsOf(file);
        auto release = c.hinder(file);
        {
            auto a = Archive::open(file, Archive::Options{100, false});
            EXPECT_FALSE(a->isReadOnly());
            EXPECT_EQ(a->formVersion(), 1);
            EXPECT_TRUE(a->hasSearchIndex());
            expectMessagesOfTheFixtures(*a);
            release();
            // In the first form, a deletion removes the postings at once.
            a->deleteRecords({1});
            expectMessagesOfTheFixtures(*a, {1, 4, 6});
        }
        // The other connection goes too, so that the last close moves the
        // journal into the file, whose header is read below.
        release = nullptr;
        EXPECT_EQ(storedVersion(file), 0);
        EXPECT_EQ(objectsOf(file), before);
        EXPECT_EQ(identityInFile(file), QString());
        {
            auto a = Archive::open(file);
            EXPECT_EQ(a->formVersion(), CurrentArchiveVersion());
            EXPECT_EQ(a->applyPendingIndexDeletes(Archive::AllPendingIndexDeletes), 0);
            expectMessagesOfTheFixtures(*a, {1, 4, 6});
        }
        EXPECT_EQ(storedVersion(file), CurrentArchiveVersion());
        expectIndexIntact(file);
    }
}

// Another connection reading keeps a checkpoint from reaching the end of the
// journal: the identity, which must be in the file itself, is taken back,
// and given at a later open.
TEST_F(FormTest, TheIdentityIsTakenBackWhileItCannotReachTheFile) {
    const QString file = copyOf("form2.mdb");
    {
        SQLite::Database reader(file.toStdString(), SQLite::OPEN_READONLY);
        reader.exec("BEGIN");
        reader.exec("SELECT count(*) FROM \"База\"");
        {
            auto a = Archive::open(file, Archive::Options{100, false});
            EXPECT_FALSE(a->isReadOnly());
            EXPECT_EQ(a->identity(), QString());
            EXPECT_EQ(a->formVersion(), 2);
            a->deleteRecords({1}); // removals may wait already
        }
        EXPECT_EQ(identityInFile(file), QString());
        EXPECT_EQ(storedVersion(file), 0);
    }
    auto a = Archive::open(file);
    EXPECT_EQ(a->formVersion(), CurrentArchiveVersion());
    EXPECT_EQ(a->identity().size(), 32);
    EXPECT_EQ(identityInFile(file), a->identity());
    EXPECT_EQ(a->applyPendingIndexDeletes(Archive::AllPendingIndexDeletes), 3);
    expectMessagesOfTheFixtures(*a, {1, 4, 6});
}

TEST_F(FormTest, AnArchiveOfALaterFormIsRefusedAndLeftAsItWas) {
    const QString dir = home.file(QStringLiteral("later"));
    QDir().mkpath(dir);
    const QString file = dir + QStringLiteral("/vtr.mdb");
    Archive::create(file);
    {
        SQLite::Database db(file.toStdString(), SQLite::OPEN_READWRITE);
        db.exec("PRAGMA user_version = " + std::to_string(CurrentArchiveVersion() + 1));
    }
    const auto before = test::FolderState(dir);
    for (const Archive::Options& options : {Archive::Options{}, Archive::Options{5000, true, false},
                                            Archive::Options{5000, false, true}}) {
        try {
            Archive::open(file, options);
            ADD_FAILURE() << "an archive of a later form was opened";
        } catch (const ArchiveError& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("более новой версией")))
                << e.message().toStdString();
        }
    }
    EXPECT_EQ(test::FolderState(dir), before);
}
