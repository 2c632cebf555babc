#pragma once
// Where the two built-in forums keep their pages, and reading the newest
// message number from what they publish. Addresses are a host and a path
// without a scheme; the fetcher asks for them over HTTP.

#include <QString>

namespace quellary {

// The Vantoria forum's host; its messages lie under VtrDefaultPath unless
// forum.ini [vtr] URL names another base address.
inline const QString VtrHost = QStringLiteral("vantoria-forum.invalid");
inline const QString VtrDefaultPath = QStringLiteral("/forum-2");
// The base domain of the exchange's forum service; the analysts' forum is a
// host below it named by the forum's DOMAIN.
inline const QString KmbBaseDomain = QStringLiteral("kmb-forums.invalid");

// forum.ini [vtr] URL, read anew on every call; VtrHost + VtrDefaultPath when the
// key is missing or empty.
QString VtrBaseAddress();
// kmbDomain + "." + KmbBaseDomain.
QString KmbHost(const QString& kmbDomain);

// base + "/messages/" + n + ".html".
QString VtrMessageAddress(const QString& vtrBase, qint32 n);
// host + "/default.asp?action=view&id=" + n + "&returnpage=0".
QString KmbMessageAddress(const QString& kmbHost, qint32 n);
// The message page of forum "vtr" or "kmb-an"; empty for any other source key.
QString MessageAddress(const QString& sourceKey, qint32 n, const QString& vtrBase,
                       const QString& kmbHost);

// Where the Vantoria forum publishes its newest number: base + "/data.txt".
// (The analysts' forum shows it on its front page, the host alone.)
QString VtrDataAddress(const QString& vtrBase);

// The newest number in a "/data.txt" body: the number read from the whole text.
// 0 when there is none, and 0 for a number beyond 32 bits, which no forum
// numbers its messages with (a clamped value would start a run of billions).
qint32 LastNumberFromDataTxt(const QString& page);

// The newest number on the analysts' front page: the largest id of its message
// links "/default.asp?action=view&id=" (any letter case), each id read up to the
// next '&' and trimmed of spaces (to the end of the page when no '&' follows).
// 0 when there is no such link; an id beyond 32 bits is ignored.
qint32 LastNumberFromFrontPage(const QString& page);

} // namespace quellary
