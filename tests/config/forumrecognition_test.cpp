/*
 * Checks how a database path is matched to a forum: the file name is compared, ignoring case, with
 * the keys listed in forum.ini, and the first key in list order that begins it wins. The match
 * then supplies the domain and the titles from that key's section.
 */
#include "config/forumrecognition.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace quellary;

TEST(ForumRecognition, FirstListedKeyThatBeginsTheFileNameWins) {
    test::TempHome home;
    home.writeCp1251(QStringLiteral("forum.ini"),
                     QStringLiteral("[FORUMS]\r\nmax=5\r\nf1=vtr\r\nf2=kmb-an\r\nf3=bekt\r\n"
                                    "f4=bek\r\nf5=VTR2\r\n"
                                    "[vtr]\r\nname=Vantoria\r\n"
                                    "[kmb-an]\r\nname=Аналитики\r\nDOMAIN=an\r\n"
                                    "[bekt]\r\nname=Бект\r\n"));
    struct Case {
        QString path;
        // The position of the key in the list, counted from 1; 0 means that none matched.
        // "VTR2002.mdb" gives 1, because f1 "vtr" is tried before the longer f5 "VTR2".
        int bsType;
    };
    const Case cases[] = {
        {QStringLiteral("/data/vtr/VTR2002.mdb"), 1}, // upper case, and "VTR2" is listed later
        {QStringLiteral("/data/VTR.MDB"), 1},
        {QStringLiteral("/data/vtr/old_vtr.mdb"), 0}, // the key must begin the name
        {QStringLiteral("/vtr/kmb-an/x.mdb"), 0},     // folders do not count
        {QStringLiteral("/x/Kmb-An2001.mdb"), 2},
        {QStringLiteral("/x/bekt.mdb"), 3}, // listed before its prefix "bek"
        {QStringLiteral("/x/beka.mdb"), 4},
        {QStringLiteral("plain.mdb"), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecogniseForum(c.path).bsType, c.bsType) << c.path.toStdString();

    const ForumRecognition kmb = RecogniseForum(QStringLiteral("/x/kmb-an.mdb"));
    EXPECT_EQ(kmb.sourceKey, QStringLiteral("kmb-an"));
    EXPECT_EQ(kmb.domain, QStringLiteral("an"));
    EXPECT_EQ(kmb.titleSuffix, QStringLiteral(" - Аналитики"));
    EXPECT_EQ(kmb.caption, QStringLiteral("Аналитики (/x/kmb-an.mdb)"));

    // Without a match all texts stay empty, even though "vtr" occurs later in the name.
    const ForumRecognition none = RecogniseForum(QStringLiteral("/x/old_vtr.mdb"));
    EXPECT_FALSE(none.recognised());
    EXPECT_TRUE(none.caption.isEmpty() && none.sourceKey.isEmpty() && none.domain.isEmpty() &&
                none.titleSuffix.isEmpty());
}
