#pragma once
// The about box: the emblem, the program's name and version, and the text of
// "readme.txt" from the program folder. OK or a click on its background closes it.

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

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* lblVer_ = nullptr;
    QPlainTextEdit* txtHelp_ = nullptr;
};

} // namespace quellary
