#pragma once
// Export of one thread of the open archive into an XML file in Windows-1251
// with CR LF line ends, under the program folder, and opening it for viewing.
//
// The file reads:
//   <?xml version="1.0" encoding="Windows-1251"?>
//   [<?xml-stylesheet type="text/xsl" href="XSL"?> and an empty line]
//   <MESSAGES>
//   one block per message, depth first, each followed by an empty line
//   </MESSAGES>
// Text the code page cannot hold is written as numeric character references,
// so every character survives and the file stays well-formed.

#include "archive/archive.h"

#include <QIODevice>
#include <QString>
#include <QStringList>
#include <vector>

namespace quellary {

class ViewerLauncher;

// The tree the thread is taken from: the children of a node, in the order shown.
// May throw std::exception for a key it does not know.
class ExportTree {
public:
    virtual ~ExportTree() = default;
    virtual QStringList childKeys(const QString& key) const = 0;
};

// Replaces > < ? : * \ / і І & " and . by "_" and drops TABs.
QString MakeFileName(const QString& text);

// MakeFileName(label), shortened by whole characters so that it and ".xml"
// fit a file name of 255 bytes, followed by ".xml".
QString ExportFileName(const QString& label);

// Replaces > < & by "_".
QString MakeTagName(const QString& text);

// Splits `text` into lines at every line break (CR LF, CR or LF alone) and
// wraps each line, followed by a CR when a break ended it, with WrapWords.
// A blank line stays a line of its own.
QString WrapText(const QString& text, int width);

// The words of one line (split at every single space), each preceded by a
// space, with CR LF instead of the space where the word characters on the
// line would exceed `width`. The first word is always preceded by a space.
QString WrapWords(const QString& line, int width);

// The declaration, and with "IsXSL" on, CR LF, the stylesheet line and CR LF.
QString GetXMLHeader();

// Creates ProgramFolder()/sourceKey (a failure is ignored) and returns its path.
QString MakeExportDir(const QString& sourceKey);

// The block of the message whose number is `key` without its first character,
// ending in CR LF; "<MESSAGE/>" CR LF when there is no such record. A failing
// query is logged and shown; the block built so far is returned then.
QString GetXMLMessage(Archive& archive, const QString& key);

// The block of a record as GetXMLMessage writes it, ending in CR LF, but
// with every text as stored (neither trimmed nor wrapped) and dates with their
// time of day, so that a reader gets the archive's fields back exactly.
QString XmlRecordBlock(const std::vector<ArchiveField>& fields);

// Writes, each as a line, the blocks of all messages below `key`, depth first:
// every message is followed by all its replies before its next sibling. Logs
// each node key as it is visited. A node whose children cannot be listed is
// logged and shown, and the walk goes on beside it. The walk keeps its own
// stack, so any depth is fine. Throws std::runtime_error when `out` cannot be
// written.
void ReChildByKey(ExportTree& tree, Archive& archive, const QString& key, QIODevice& out);

// Writes the thread whose top node is `topKey` into
// ProgramFolder()/sourceKey/ExportFileName(topLabel), replacing any earlier
// file, writes its HTML page beside it (see htmlpage.h), then opens the page
// (the XML file when no page could be written) as "NeedOpenIE" and
// "OpenNewIE" say. Returns the full
// path, or "" when the file could not be written whole: that is logged and
// shown with the path, and what was written stays in the file. An associated
// program that cannot be started is logged as an export error too, but the box
// says that the file is complete, with its path, and the path is returned; the
// result of the desktop's "open" is left to the caller.
QString ExportThread(ExportTree& tree, Archive& archive, const QString& topKey,
                     const QString& topLabel, const QString& sourceKey, ViewerLauncher& viewer);

} // namespace quellary
