#pragma once
// The HTML page of an exported thread, written beside its XML file by applying
// the user's XSLT stylesheet to it with libxslt when "IsXSL" is on, else in
// the program's own layout. The program's stylesheet, built in and installed,
// gives a like page for those who still open the XML in a browser. Browsers no longer apply a
// stylesheet named in the XML themselves, so the page is what is shown.

#include <QByteArray>
#include <QString>
#include <vector>

class QSaveFile;

namespace quellary {

// The program's own stylesheet (installed as message.xsl as well).
QByteArray BuiltInStylesheet();

// Writes BuiltInStylesheet() to ProgramFolder()/message.xsl when no such file
// is there, so that the default "XSL" value names a file that exists. A failure
// is left for the transformation to report.
void EnsureProgramStylesheet();

// The address of a stylesheet as written into the XML: `xsl` with every "\"
// turned into "/", the separator of addresses.
QString StylesheetHref(const QString& xsl);

// The page's path for the XML file at `xmlPath`: its ".xml" replaced by ".htm"
// (a name as long as the XML file's).
QString HtmlPagePath(const QString& xmlPath);

// Applies `stylesheet` (its text; `stylesheetUrl` resolves what it refers to)
// to the XML file at `xmlPath` and writes the result to `htmlPath` through a
// temporary name, so no half page is left under that name. The stylesheet may
// read local files but neither the network nor write anything. Returns "" on
// success, else a description of what failed.
QString WriteHtmlPage(const QString& xmlPath, const QByteArray& stylesheet,
                      const QString& stylesheetUrl, const QString& htmlPath);

// The program's own page of an exported thread, made message by message in
// the order of the file: every message with its subject, author, e-mail, date
// and text, each indented by its depth in the thread, every text escaped, no
// script and nothing fetched.
class OwnHtmlPage {
public:
    // The fields of one message as a reader of the exported XML file gets
    // them: each element's text.
    struct Message {
        QString number, replyTo, subject, author, mail, date, text;
    };
    // A message without a number (a "<MESSAGE/>") is left out.
    void add(const Message& message);
    // Writes the page to `htmlPath` through a temporary name (or into `out`,
    // opened, and commits it). Returns "" on success, else what failed.
    QString write(const QString& htmlPath);
    QString write(QSaveFile& out);

private:
    void writeHead(const QString& title);
    QString page_;
    std::vector<QString> chain_; // the numbers from the thread's top to the last message
    bool headWritten_ = false;
};

// Writes the program's own page of the exported XML file at `xmlPath` to
// `htmlPath` (through a temporary name): every message with its subject,
// author, e-mail, date and text, each indented by its depth in the thread,
// every text escaped, no script and nothing fetched. Any depth is fine.
// Returns "" on success, else a description of what failed.
QString WriteOwnHtmlPage(const QString& xmlPath, const QString& htmlPath);

// The stylesheet file `href` (as StylesheetHref gives it) names, relative to
// the folder of the XML file at `xmlPath` unless absolute.
QString StylesheetPath(const QString& href, const QString& xmlPath);

} // namespace quellary
