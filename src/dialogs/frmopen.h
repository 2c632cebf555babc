#pragma once
// The open-archive dialog: the user picks an archive file (from a forum's
// folder or anywhere with a file dialog) and how it is to be shown. On OK the
// choice is complete and NeedToRedraw is set; the main window opens the
// archive itself and recognises its forum.

#include "config/viewsettings.h"
#include "dialogs/viewchoices.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace quellary {

// What the dialog leaves for the main window. The file picked with "Другой"
// and the label format are taken as soon as they are chosen, even when the
// dialog is then cancelled; the rest only on OK.
struct OpenChoice {
    QString baseName;          // full path of the archive chosen
    bool NeedToRedraw = false; // set by OK: open baseName and rebuild at the next activation
    ViewSettings view;
};

// The file dialogs the program shows; an empty result means the user cancelled.
struct FilePicker {
    virtual ~FilePicker() = default;
    // One existing file.
    virtual QString openFile(QWidget* parent, const QString& title, const QString& folder,
                             const QString& filter) = 0;
    // The name of a file to be made, `proposed` (a full path) offered first.
    // The caller decides what to do when the file exists.
    virtual QString saveFile(QWidget* parent, const QString& title, const QString& proposed,
                             const QString& filter) = 0;
    // A folder, starting at `folder`.
    virtual QString chooseFolder(QWidget* parent, const QString& title, const QString& folder) = 0;
};

// QFileDialog.
struct DialogFilePicker : FilePicker {
    QString openFile(QWidget* parent, const QString& title, const QString& folder,
                     const QString& filter) override;
    QString saveFile(QWidget* parent, const QString& title, const QString& proposed,
                     const QString& filter) override;
    QString chooseFolder(QWidget* parent, const QString& title, const QString& folder) override;
};

class frmOpen : public QDialog {
    Q_OBJECT
public:
    // One archive file found in the listed folder.
    struct BaseEntry {
        QString file;     // the name in lower case, as shown
        int index = 0;    // forum index by the file name (ForumIndexOfFileName), 0 for none
        QString year;     // the sort key: the name's text after the key, or the current year
        QString diskName; // the name as it is on disk, for building the path
    };

    // `setTextFontSize` sets the font size of the main window's message text.
    frmOpen(OpenChoice& choice, std::function<void(int)> setTextFontSize,
            QWidget* parent = nullptr);
    ~frmOpen() override;
    // The first forum whose "name" equals `name` (ignoring case); 0 when none does.
    std::int16_t GetIndexByName(const QString& name) const;

    // Lists the archives of sPath into cmbBase.
    void ListBases();
    // Orders the entries by year text (pass 1), then by forum index (pass 2),
    // exchanging in place; index 0 entries are left where pass 1 put them.
    static void SortBases(std::vector<BaseEntry>& bases, bool descending);
    // Applies the per-user settings to the controls and the state.
    void LoadSettings();

    // Not owned; nullptr restores the QFileDialog picker.
    void setFilePicker(FilePicker* picker);

    const QString& sFile() const { return sFile_; }
    const QString& sPath() const { return sPath_; }
    const QStringList& forumList() const { return forums_; }
    const std::vector<BaseEntry>& bases() const { return bases_; }

public Q_SLOTS:
    // Escape and the close box end the dialog the way Cancel does.
    void reject() override;

private:
    void buildControls();
    void cmbSpecChosen(int row);
    void cmbBaseChosen(int row);
    void cmbFormatChosen(int row);
    void otherClicked();
    void newBaseClicked();
    void forumsClicked();
    void createFolderClicked();
    void okClicked();

    // Fills cmbSpec with the forums open for downloading; the forum of
    // `keepKey` stays chosen when it is still offered.
    void fillForums(const QString& keepKey);
    // The source key of the forum chosen in cmbSpec; empty for the program folder.
    QString chosenForumKey() const;
    // Shows whether the chosen forum's folder is missing, with the offer to create it.
    void showFolderState(const QString& key);
    // Chooses the forum and the listed archive that `path` is, when it lies in
    // the folder of an offered forum.
    void selectInLists(const QString& path);

    void showChosen(const QString& path);
    void setDaysText(const QString& text);

    OpenChoice& choice_;
    std::function<void(int)> setTextFontSize_;
    DialogFilePicker defaultPicker_;
    FilePicker* picker_ = &defaultPicker_;
    QString pickerFolder_;

    QStringList forums_; // entry 0 UnrecognisedForum, then the source keys
    QString sPath_;
    QString sFile_;
    std::vector<BaseEntry> bases_; // in display order, one per cmbBase item

    QLabel* lblHeading_ = nullptr; // Метка5
    QComboBox* cmbSpec_ = nullptr;
    QComboBox* cmbBase_ = nullptr;
    QLineEdit* txtBase_ = nullptr;
    QPushButton* cmdOther_ = nullptr; // Комманда1
    QPushButton* cmdNewBase_ = nullptr;
    QPushButton* cmdForums_ = nullptr;
    QLabel* lblFolder_ = nullptr; // the chosen forum's folder is missing
    QPushButton* cmdCreateFolder_ = nullptr;
    QComboBox* cmbDays_ = nullptr;
    QLabel* lblWarning_ = nullptr; // Метка3
    TreeChoice trees_;             // Рамка2
    QComboBox* cmbFormat_ = nullptr;
    ThreadsChoice threads_; // Рамка3
    QPushButton* okButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

} // namespace quellary
