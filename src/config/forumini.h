#pragma once
// Self-initialising accessors of forum.ini keys: a missing key gets its default
// written into the file, then is read again. Every call reads the file afresh.

#include <QString>
#include <cstdint>

namespace quellary {

// "EXPORT" keys.
QString GetXSL();           // "XSL", default "..\message.xsl"; an empty value stays empty
bool GetIsXSL();            // "IsXSL", default "0"
bool GetNeedOpenIE();       // "NeedOpenIE", default "1"
bool GetOpenNewIE();        // "OpenNewIE", default "1"
std::int16_t GetLineSize(); // "LINESIZE", default 80

// "LOG" "IsLog", default "0".
bool GetIsLog();

// "PATHDB" of the forum's section; when empty, ProgramFolder() + "/" + sourceKey
// is written and read again; when that leaves it empty (forum.ini cannot be
// written), the default folder is returned all the same. The folder is not created.
QString GetPathDB(const QString& sourceKey);

// "StopDownLoad" of the forum's section (not 0: closed for downloading); when
// empty, "0" is written. The value is the leading number of the text, rounded.
std::int16_t GetStopDownLoad(const QString& sourceKey);

// How politely a forum is downloaded, from its section: "DELAY", the
// milliseconds between two requests (default 0, at most 600000), and
// "CONNECTIONS", the requests in flight (default 1, 1 to 4). A value that is
// no whole number gives the default, one outside the range the nearest end.
// Read only: a missing key is left missing (the forum dialog writes them).
inline constexpr int MaxForumDelayMs = 600000;
inline constexpr int MaxForumConnections = 4;
int GetForumDelay(const QString& sourceKey);
int GetForumConnections(const QString& sourceKey);

// The self-initialising read behind the accessors: reads the key with
// `sentinel` as default; when the sentinel came back, writes `defaultValue`;
// then reads again with `defaultValue` as default.
QString ReadSelfInitialising(const QString& section, const QString& key, const QString& sentinel,
                             const QString& defaultValue);

// An integer key's text as a 16-bit value: `fallback` when the text is not a
// whole-number text, else the rounded number clamped to -32768..32767.
std::int16_t IniInteger(const QString& text, std::int16_t fallback);

} // namespace quellary
