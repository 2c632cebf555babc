#pragma once
// The options dialog: edits the stored viewing preferences that the
// open-archive dialog reads the next time it is shown. Only the message font
// size is applied to the main window at once, when the user saves.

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
    void okClicked();
    void showDefaultBase(const QString& path);

    std::function<void(int)> setTextFontSize_;
    FilePicker* picker_ = nullptr;
    QString pickerFolder_;

    QGroupBox* frameBase_ = nullptr; // Рамка1
    QLineEdit* txtDefaultBase_ = nullptr;
    QPushButton* cmdChooseBase_ = nullptr;
    QCheckBox* chkAutoLoad_ = nullptr;
    QGroupBox* frameTree_ = nullptr; // Рамка3
    QCheckBox* chkThread_ = nullptr;
    QCheckBox* chkDate_ = nullptr;
    QCheckBox* chkAuthor_ = nullptr;
    QComboBox* cmbTextSize_ = nullptr;
    QPushButton* cmdCompactCurrentBase_ = nullptr;
    QComboBox* cmbFormat_ = nullptr;
    QComboBox* cmbHighLight_ = nullptr;
    QComboBox* cmbDays_ = nullptr;
    QGroupBox* frameThreads_ = nullptr; // Рамка2
    QRadioButton* chkAll_ = nullptr;
    QRadioButton* chkNew_ = nullptr;
    QRadioButton* chkNo_ = nullptr;
    QPushButton* cmdOk_ = nullptr;
    QPushButton* cmdCancel_ = nullptr;
};

} // namespace quellary
