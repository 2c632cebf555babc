/*
 * Turns a forum key or table entry into what a download run uses: a driver, a page parser and a
 * check that its addresses are set. Vtr and KmbAn get drivers of their own and no parser here; the
 * other listed ids share the configured driver and differ by their parse function.
 */
#include "download/forumregistry.h"

#include "config/inifile.h"
#include "download/builtin/builtindrivers.h"
#include "download/configured/parsebekt.h"
#include "download/configured/parselun.h"
#include "download/configured/parseplmk.h"
#include "download/configured/parsezavlin.h"
#include "download/configureddriver.h"

namespace quellary {

PageParser ForumParser(const ForumInfo& forum) {
    switch (forum.id) {
    case ForumId::Bekt:
        return ParseBEKT;
    case ForumId::Plimek:
        return ParsePLMK;
    case ForumId::Zavlin:
        return ParseZAVLIN;
    case ForumId::LunBekt:
        return ParseLUN;
    case ForumId::Vtr:
    case ForumId::KmbAn:
        break;
    }
    return nullptr;
}

std::unique_ptr<ForumDriver> MakeForumDriver(QStringView key, const QString& kmbDomain) {
    const ForumInfo* forum = FindForum(key);
    if (!forum)
        return nullptr;
    // Without a default label, a compiler that warns about unhandled enumerators points here when
    // a ForumId is added.
    switch (forum->id) {
    case ForumId::Vtr:
        return MakeVtrDriver();
    case ForumId::KmbAn:
        return MakeKmbDriver(kmbDomain);
    case ForumId::Bekt:
    case ForumId::Plimek:
    case ForumId::Zavlin:
    case ForumId::LunBekt:
        break;
    }
    return MakeConfiguredDriver(*forum);
}

QString MissingAddressKey(const ForumInfo& forum) {
    const QString section = forum.key.toString();
    // Empty slots in the table are skipped. A value of spaces alone counts as missing, because it
    // is trimmed first.
    for (QStringView key : forum.addressKeys)
        if (!key.isEmpty() && ReadForumIni(section, key.toString()).trimmed().isEmpty())
            return key.toString();
    return {};
}

QString MissingAddressText(const ForumInfo& forum, const QString& key) {
    return QStringLiteral("Не задан адрес форума %1: укажите его в ключе \"%2\" раздела [%1] "
                          "файла forum.ini")
        .arg(forum.key.toString(), key);
}

} // namespace quellary
