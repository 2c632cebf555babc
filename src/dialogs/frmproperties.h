#pragma once
// The options dialog: edits the stored viewing preferences that the
// open-archive dialog reads the next time it is shown. Only the message font
// size is applied to the main window at once, when the user saves.

#include "dialogs/viewchoices.h"

#include <QDialog>
#include <QString>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace quellary {

struct FilePicker;

class frmProperties : public QDialog {
    Q_OBJECT
public:
    // `setTextFontSize` sets the font size of the main window's message text.
    explicit frmProperties(std::function<void(int)> setTextFontSize, QWidget* parent = nullptr);
    ~frmProperties() override;

    // Not owned; nullptr restores the QFileDialog picker.
    void setFilePicker(FilePicker* picker);

private:
    void buildControls();
    void SetDefaults();
    void LoadSettings();
    void SaveSettings();
    void chooseBaseClicked();
    void forumsClicked();
    void okClicked();
    void showDefaultBase(const QString& path);

    std::function<void(int)> setTextFontSize_;
    FilePicker* picker_ = nullptr;
    QString pickerFolder_;

    QGroupBox* frameBase_ = nullptr; // Рамка1
    QLineEdit* txtDefaultBase_ = nullptr;
    QPushButton* cmdChooseBase_ = nullptr;
    QCheckBox* chkAutoLoad_ = nullptr;
    TreeChoice trees_; // Рамка3
    QComboBox* cmbTextSize_ = nullptr;
    QPushButton* cmdCompactCurrentBase_ = nullptr;
    QPushButton* cmdForums_ = nullptr;
    QComboBox* cmbFormat_ = nullptr;
    QComboBox* cmbHighLight_ = nullptr;
    QComboBox* cmbDays_ = nullptr;
    ThreadsChoice threads_; // Рамка2
    QPushButton* cmdOk_ = nullptr;
    QPushButton* cmdCancel_ = nullptr;
};

} // namespace quellary
