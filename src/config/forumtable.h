#pragma once
// The forums this program knows, in one table: for each source key its kind,
// the name the default forum.ini gives it, the code page its pages are written
// in, the forum.ini keys a run needs set, and what its pages look like where
// the forums differ. Plain data: the default forum.ini is written from it, and
// the download library (download/forumregistry.h) makes each forum's driver.

#include "text/codepage.h"

#include <QString>
#include <QStringView>
#include <array>

namespace quellary {

enum class ForumKind {
    BuiltIn,    // addresses and page layout known to the program
    Configured, // addresses from forum.ini, pages cut by the forum's parser
};

enum class ForumId { Vtr, KmbAn, Bekt, Plimek, Zavlin, LunBekt };

struct ForumInfo {
    ForumId id;
    QStringView key; // the source key an archive's file name begins with
    ForumKind kind;
    QStringView displayName; // "name" in the default forum.ini
    PageCodePage codePage;   // for a page that declares no charset
    // The keys of the forum's forum.ini section that must hold an address
    // before a run may start (an unused place is empty).
    std::array<QStringView, 2> addressKeys;
    // The page the forum serves for a number that holds no message, when it is
    // a template rather than an error page (empty: none).
    QStringView emptyMessageTemplate;
    // The author's e-mail address is on the author's own page, not the message's.
    bool emailOnAuthorPage;
};

// In the order of the "f1".."f6" keys of the default forum.ini.
inline constexpr std::array<ForumInfo, 6> KnownForums{{
    {ForumId::Vtr,
     u"vtr",
     ForumKind::BuiltIn,
     u"Форум Вантории",
     PageCodePage::Windows1251,
     {},
     {},
     false},
    {ForumId::KmbAn,
     u"kmb-an",
     ForumKind::BuiltIn,
     u"Аналитики биржи",
     PageCodePage::Windows1251,
     {},
     {},
     false},
    {ForumId::Bekt,
     u"bekt",
     ForumKind::Configured,
     u"Бект",
     PageCodePage::Koi8r,
     {u"URL"},
     u"*previousname* on *previousdate*:",
     false},
    {ForumId::Plimek,
     u"plimek",
     ForumKind::Configured,
     u"Плимек",
     PageCodePage::Windows1251,
     {u"URL"},
     {},
     false},
    {ForumId::Zavlin,
     u"zavlin",
     ForumKind::Configured,
     u"Завлин",
     PageCodePage::Windows1251,
     {u"URL"},
     {},
     false},
    {ForumId::LunBekt,
     u"lun_bekt",
     ForumKind::Configured,
     u"Лунный Бект",
     PageCodePage::Koi8r,
     {u"URL", u"URL1"},
     {},
     true},
}};

// The forum of a source key (compared exactly), or nullptr.
constexpr const ForumInfo* FindForum(QStringView key) {
    for (const ForumInfo& forum : KnownForums)
        if (forum.key == key)
            return &forum;
    return nullptr;
}

constexpr const ForumInfo& ForumById(ForumId id) {
    return KnownForums[std::size_t(id)];
}

} // namespace quellary
