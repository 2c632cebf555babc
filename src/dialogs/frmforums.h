#pragma once
// The forums dialog: the forums listed in forum.ini, each with its name, page
// addresses, time-out, archive folder and download switch; a forum of a kind
// the program reads can be added to the list. Nothing is written until
// "Сохранить", and then only the keys whose values changed, through the INI
// layer, so every other line of forum.ini stays as it was.

#include <QDialog>
#include <QMap>
#include <QString>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace quellary {

struct FilePicker;

class frmForums : public QDialog {
    Q_OBJECT
public:
    explicit frmForums(QWidget* parent = nullptr);
    ~frmForums() override;

    // Not owned; nullptr restores the QFileDialog picker.
    void setFilePicker(FilePicker* picker);

    // The forum.ini keys the dialog edits, in the order shown.
    static const QStringList& EditedKeys();

    // Why `value` cannot be the forum's value of `iniKey`, for the user; ""
    // when it can. `sourceKey` names the forum in the text.
    static QString FieldProblem(const QString& sourceKey, const QString& iniKey,
                                const QString& value);

private:
    struct Entry {
        QString key;                  // the source key, as listed
        bool added = false;           // not yet in the forum list of forum.ini
        QMap<QString, QString> read;  // the values in forum.ini when the dialog opened
        QMap<QString, QString> shown; // the values the user has given
    };

    void buildControls();
    void fitList();
    void fillAddList();
    Entry readEntry(const QString& key, bool added) const;
    QString itemText(const Entry& entry) const;
    void showEntry(int row);
    void keepShown();
    void rowChanged(int row);
    void addClicked();
    void choosePathClicked();
    void okClicked();
    // The first problem of the entries, with where it is; false when none.
    bool findProblem(int& row, QString& iniKey, QString& text) const;
    bool write();

    FilePicker* picker_ = nullptr;
    std::vector<Entry> entries_;
    int shownRow_ = -1;

    QListWidget* lstForums_ = nullptr;
    QComboBox* cmbAddKind_ = nullptr;
    QPushButton* cmdAdd_ = nullptr;
    QLabel* lblKind_ = nullptr;
    QFormLayout* form_ = nullptr;
    QMap<QString, QLineEdit*> fields_; // by forum.ini key
    QMap<QString, QLabel*> labels_;
    QPushButton* cmdChoosePath_ = nullptr;
    QCheckBox* chkStop_ = nullptr; // StopDownLoad
    QPushButton* cmdOk_ = nullptr;
    QPushButton* cmdCancel_ = nullptr;
};

} // namespace quellary
