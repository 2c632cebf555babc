/*
 * Joins the addresses of message pages and of the pages that show the newest number, and reads
 * that number back from the fetched text. KmbLinkMarker works in both directions, as a part of the
 * message address and as the search pattern on the front page, so a change to it affects both.
 */
#include "download/builtin/endpoints.h"

#include "config/inifile.h"
#include "download/importfields.h"
#include "text/textutil.h"

#include <QStringView>
#include <algorithm>

namespace quellary {

namespace {

const QString KmbLinkMarker = QStringLiteral("/default.asp?action=view&id=");

} // namespace

QString VtrBaseAddress() {
    const QString url = ReadForumIni(QStringLiteral("vtr"), QStringLiteral("URL"));
    // A configured URL replaces host and path together and is joined as it stands; the parts added
    // later begin with their own slash.
    return url.isEmpty() ? VtrHost + VtrDefaultPath : url;
}

QString KmbHost(const QString& kmbDomain) {
    return kmbDomain + QLatin1Char('.') + KmbBaseDomain;
}

QString VtrMessageAddress(const QString& vtrBase, qint32 n) {
    return vtrBase + QStringLiteral("/messages/") + QString::number(n) + QStringLiteral(".html");
}

QString KmbMessageAddress(const QString& kmbHost, qint32 n) {
    return kmbHost + KmbLinkMarker + QString::number(n) + QStringLiteral("&returnpage=0");
}

QString MessageAddress(const QString& sourceKey, qint32 n, const QString& vtrBase,
                       const QString& kmbHost) {
    if (sourceKey == QLatin1String("vtr"))
        return VtrMessageAddress(vtrBase, n);
    if (sourceKey == QLatin1String("kmb-an"))
        return KmbMessageAddress(kmbHost, n);
    return {};
}

QString VtrDataAddress(const QString& vtrBase) {
    return vtrBase + QStringLiteral("/data.txt");
}

qint32 LastNumberFromDataTxt(const QString& page) {
    return ReadInt32(page).value_or(0);
}

qint32 LastNumberFromFrontPage(const QString& page) {
    qint32 last = 0;
    // Each search resumes just past the last marker, so the loop moves forward and ends at -1.
    // Links with the ids 7, 120 and 45 give 120, whatever their order.
    for (qsizetype p = page.indexOf(KmbLinkMarker, 0, Qt::CaseInsensitive); p >= 0;
         p = page.indexOf(KmbLinkMarker, p + KmbLinkMarker.size(), Qt::CaseInsensitive)) {
        const qsizetype idStart = p + KmbLinkMarker.size();
        const qsizetype amp = page.indexOf(QLatin1Char('&'), idStart);
        const QString id =
            amp < 0 ? page.mid(idStart) : TrimSpaces(page.mid(idStart, amp - idStart));
        last = std::max(last, ReadInt32(id).value_or(0));
    }
    return last;
}

} // namespace quellary
