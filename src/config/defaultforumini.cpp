#include "config/defaultforumini.h"

#include "config/inifile.h"

#include <QFile>
#include <QFileInfo>
#include <array>

namespace quellary {

namespace {

struct KnownForum {
    const char16_t* key;
    const char16_t* name;
};

// In the order of the "f1".."f6" keys: the two built-in forums, then the
// configured ones.
constexpr std::array<KnownForum, 6> KnownForums{{
    {u"vtr", u"Форум Вантории"},
    {u"kmb-an", u"Аналитики биржи"},
    {u"bekt", u"Бект"},
    {u"plimek", u"Плимек"},
    {u"zavlin", u"Завлин"},
    {u"lun_bekt", u"Лунный Бект"},
}};

QString text(const char16_t* s) {
    return QString::fromUtf16(s);
}

} // namespace

bool WriteDefaultForumIni(const QString& path) {
    const QString draft = path + QStringLiteral(".new");
    QFile::remove(draft); // left by an earlier start that stopped half-way
    const IniFile ini(draft);
    const QString forums = QStringLiteral("FORUMS");
    bool ok = ini.setValue(forums, QStringLiteral("max"), QString::number(KnownForums.size()));
    for (std::size_t i = 0; ok && i < KnownForums.size(); ++i)
        ok = ini.setValue(forums, QLatin1Char('f') + QString::number(i + 1),
                          text(KnownForums[i].key));
    for (std::size_t i = 0; ok && i < KnownForums.size(); ++i)
        ok = ini.setValue(text(KnownForums[i].key), QStringLiteral("name"),
                          text(KnownForums[i].name));
    if (ok)
        ok = ini.setValue(QStringLiteral("LOG"), QStringLiteral("IsLog"), QStringLiteral("0"));
    // QFile::rename never replaces an existing file: a forum.ini that another
    // copy of the program made in the meantime stays as it is.
    if (ok && QFile::rename(draft, path))
        return true;
    QFile::remove(draft);
    return QFileInfo(path).isFile();
}

} // namespace quellary
