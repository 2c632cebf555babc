#pragma once
// The about box: the emblem, the program's name and version, and the text of
// "readme.txt" from the program folder, or the one installed with the program
// when the program folder has none. OK or a click on its background closes it.

#include <QDialog>

class QLabel;
class QPlainTextEdit;

namespace quellary {

class frmAbout : public QDialog {
    Q_OBJECT
public:
    explicit frmAbout(QWidget* parent = nullptr);

    // "Ver. " major "." minor " beta " revision, from the program's own version.
    static QString VersionLine();

    // The text the box shows: "readme.txt" of `programFolder` (Windows-1251),
    // "файл readme.txt не найден" when it is there but cannot be read; when it
    // is not there, "readme.txt" of `installedFolder` (UTF-8), else nothing.
    static QString ReadmeText(const QString& programFolder, const QString& installedFolder);
    // Where an installed program's readme.txt lies, beside its executable's
    // folder; "" for a program that was not built for installing.
    static QString InstalledReadmeFolder();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* lblVer_ = nullptr;
    QPlainTextEdit* txtHelp_ = nullptr;
};

} // namespace quellary
