/*
 * Edits the forums listed in forum.ini through a list on the left and one form on the right that
 * serves whichever forum is selected. Each entry keeps two sets of values, the texts as read from
 * the file and the texts as shown; keepShown() moves the form into the entry and showEntry() does
 * the reverse, so keepShown() has to run before another row is shown or the entries are used.
 * Saving goes through keepShown(), findProblem(), write() and the making of folders, in that
 * order. Only values that differ from the ones read are written, and nothing reaches the file
 * before the save button is pressed.
 */
#include "dialogs/frmforums.h"

#include "config/forumini.h"
#include "config/forumtable.h"
#include "config/inifile.h"
#include "config/programfolder.h"
#include "config/prompter.h"
#include "dialogs/frmopen.h"
#include "dialogs/viewchoices.h"
#include "download/builtin/endpoints.h"
#include "download/fetcher.h"
#include "text/number.h"
#include "widgets/keyboardaccess.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace quellary {

namespace {

// The section and key names of forum.ini. The key names also index fields_, labels_ and each
// entry's values, so one constant ties a setting to its control.
const QString Forums = QStringLiteral("FORUMS");
const QString Name = QStringLiteral("name");
const QString Url = QStringLiteral("URL");
const QString UrlSuffix = QStringLiteral("URLSFX");
const QString AuthorUrl = QStringLiteral("URL1");
const QString AuthorUrlSuffix = QStringLiteral("URLSFX1");
const QString Domain = QStringLiteral("DOMAIN");
const QString Timeout = QStringLiteral("TIMEOUT");
const QString Delay = QStringLiteral("DELAY");
const QString Connections = QStringLiteral("CONNECTIONS");
const QString PathDb = QStringLiteral("PATHDB");
const QString Stop = QStringLiteral("StopDownLoad");

constexpr int MaxTimeoutSeconds = 24 * 3600; // what a configured forum's run accepts

// Case is ignored, so a forum listed as "VTR" is still found as "vtr".
bool isKey(const QString& key, QStringView known) {
    return key.compare(known, Qt::CaseInsensitive) == 0;
}

const ForumInfo* knownForum(const QString& key) {
    for (const ForumInfo& forum : KnownForums)
        if (isKey(key, forum.key))
            return &forum;
    // Null means a key the program has no reader for. Such a forum can still be listed; it gets
    // the reduced set of fields from keysOf().
    return nullptr;
}

// The keys shown for a forum: the ones its kind reads.
QStringList keysOf(const QString& key) {
    // For the LunBekt forum this gives all eleven edited keys except DOMAIN; an unknown forum gets
    // just the name, PATHDB and StopDownLoad. showEntry(), keepShown() and findProblem() go by
    // this list, so a key left out here is hidden, keeps its stored value and is not checked.
    QStringList keys{Name};
    const ForumInfo* forum = knownForum(key);
    if (forum && forum->id == ForumId::Vtr)
        keys << Url;
    else if (forum && forum->id == ForumId::KmbAn)
        keys << Domain;
    else if (forum && forum->kind == ForumKind::Configured) {
        keys << Url << UrlSuffix;
        if (forum->id == ForumId::LunBekt)
            keys << AuthorUrl << AuthorUrlSuffix;
        keys << Timeout;
    }
    // How politely a forum is asked: every kind the program downloads reads it.
    if (forum)
        keys << Delay << Connections;
    keys << PathDb << Stop;
    return keys;
}

// The caption of a key's field; the Vantoria forum's "URL" is the forum's own
// address, a configured forum's the start of each message's address.
QString labelOf(const QString& forumKey, const QString& iniKey) {
    if (iniKey == Name)
        return QStringLiteral("Название");
    if (iniKey == Url)
        return isKey(forumKey, u"vtr") ? QStringLiteral("Адрес форума")
                                       : QStringLiteral("Адрес сообщений");
    if (iniKey == UrlSuffix)
        return QStringLiteral("Окончание адреса");
    if (iniKey == AuthorUrl)
        return QStringLiteral("Адрес страниц авторов");
    if (iniKey == AuthorUrlSuffix)
        return QStringLiteral("Окончание адреса страниц авторов");
    if (iniKey == Domain)
        return QStringLiteral("Домен");
    if (iniKey == Timeout)
        return QStringLiteral("Время ожидания, с");
    if (iniKey == Delay)
        return QStringLiteral("Пауза между запросами, мс");
    if (iniKey == Connections)
        return QStringLiteral("Запросов одновременно");
    if (iniKey == PathDb)
        return QStringLiteral("Папка архивов");
    // The remaining key, StopDownLoad, ends up here. A new key needs its own line above, or it
    // would carry this caption.
    return QStringLiteral("Закрыт для загрузки");
}

// The grey text of an empty field: for some keys the value that applies by default, for others a
// hint on what to type. It never becomes a value, because keepShown() reads the field's text,
// which stays empty.
QString placeholderOf(const QString& forumKey, const QString& iniKey) {
    if (iniKey == Url && isKey(forumKey, u"vtr"))
        return VtrHost + VtrDefaultPath;
    if (iniKey == Url || iniKey == AuthorUrl)
        return QStringLiteral("сервер/путь/ — номер сообщения дописывается в конец");
    if (iniKey == UrlSuffix || iniKey == AuthorUrlSuffix)
        return QStringLiteral("например .html");
    if (iniKey == Domain)
        return QStringLiteral("первая часть имени сервера, например an");
    // Taken from the fetcher's constant, so the hint follows a change of the default.
    if (iniKey == Timeout)
        return QString::number(
            std::chrono::duration_cast<std::chrono::seconds>(Fetcher::DefaultTimeout).count());
    if (iniKey == Delay)
        return QStringLiteral("0");
    if (iniKey == Connections)
        return QStringLiteral("1");
    if (iniKey == PathDb)
        return ProgramFolder() + QLatin1Char('/') + forumKey;
    return {};
}

QString kindText(const QString& key) {
    const ForumInfo* forum = knownForum(key);
    if (!forum)
        return QStringLiteral("Ключ %1: форум этого вида программа не читает").arg(key);
    return forum->kind == ForumKind::BuiltIn
               ? QStringLiteral("Ключ %1: встроенный форум").arg(key)
               : QStringLiteral("Ключ %1: форум, настраиваемый адресами").arg(key);
}

// "http://", "https://", "ftp://" and the like at the start of a text.
QString schemeOf(const QString& text) {
    // The "://" is part of the pattern, so a server with a port, such as "server:8080/msg/", does
    // not count as having a scheme.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    const QRegularExpressionMatch m = scheme.match(text);
    return m.hasMatch() ? m.captured() : QString();
}

bool hasSpace(const QString& text) {
    for (const QChar c : text)
        if (c.isSpace())
            return true;
    return false;
}

// Whether the folder could be made: its nearest existing ancestor is a folder
// we may write into. `why` says what stands in the way.
bool creatable(const QString& folder, QString& why) {
    // Cleaning removes a trailing slash and "..", so that each turn of the loop climbs exactly one
    // level. For "/a/b/c" with only "/a" present, "/a/b" is looked at first and found missing,
    // then "/a" decides.
    QString path = QDir::cleanPath(folder);
    for (;;) {
        const QString parent = QFileInfo(path).path();
        const QFileInfo there(parent);
        if (there.exists()) {
            if (!there.isDir())
                why = QStringLiteral("%1 — это файл").arg(parent);
            else if (!there.isWritable())
                why = QStringLiteral("нет права на запись в %1").arg(parent);
            // The first ancestor that exists gives the answer, since all the levels below it would
            // be made inside it.
            return why.isEmpty();
        }
        // A root is its own parent. Without this test the loop would never end for a path whose
        // root does not exist, such as one on a drive that is not there.
        if (parent == path)
            return false;
        path = parent;
    }
}

} // namespace

// The order here is the order of the form's rows and of the Tab key. buildControls() makes a
// control for each of these keys, and the lookups in fields_ elsewhere rely on that.
const QStringList& frmForums::EditedKeys() {
    static const QStringList keys{Name,   Url,     UrlSuffix, AuthorUrl,   AuthorUrlSuffix,
                                  Domain, Timeout, Delay,     Connections, PathDb,
                                  Stop};
    return keys;
}

// Returns an empty text for an acceptable value and otherwise the message for the user. The value
// is expected without outer spaces, as keepShown() stores it.
QString frmForums::FieldProblem(const QString& sourceKey, const QString& iniKey,
                                const QString& value) {
    // The name comes before the test for empty values because it is the one field that must not be
    // empty.
    if (iniKey == Name) {
        if (value.trimmed().isEmpty())
            return QStringLiteral("Укажите название форума %1: под ним форум стоит в списке "
                                  "«Форум» и в заголовке окна.")
                .arg(sourceKey);
        return {};
    }
    if (value.isEmpty() || iniKey == Stop)
        return {}; // the default applies, or the key is not set yet
    const QString scheme = schemeOf(value);
    if (iniKey == Url || iniKey == AuthorUrl || iniKey == Domain) {
        if (!scheme.isEmpty())
            return QStringLiteral("Адрес пишется без «%1»: программа сама ставит «http://» "
                                  "перед ним. Напишите: %2")
                .arg(scheme, value.mid(scheme.size()));
        if (hasSpace(value))
            return QStringLiteral("В адресе не может быть пробелов: «%1».").arg(value);
    }
    if (iniKey == Url || iniKey == AuthorUrl) {
        // Strict mode refuses characters that the tolerant one would quietly repair. The host is
        // tested separately: "/msg/" gives an address that begins with three slashes and names no
        // server.
        const QUrl url(QStringLiteral("http://") + value, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty())
            return QStringLiteral("«%1» — не адрес: нужны имя сервера и путь, например "
                                  "forum.example.ru/msg/.")
                .arg(value);
        return {};
    }
    if (iniKey == UrlSuffix || iniKey == AuthorUrlSuffix) {
        if (!scheme.isEmpty())
            return QStringLiteral("Окончание адреса ставится после номера (например .html), "
                                  "а «%1» — целый адрес.")
                .arg(value);
        if (hasSpace(value))
            return QStringLiteral("В окончании адреса не может быть пробелов: «%1».").arg(value);
        return {};
    }
    if (iniKey == Domain) {
        // Parts of letters, digits and hyphens joined by single dots: "an" and "an.b" match,
        // "an.", ".an" and "an/b" do not.
        static const QRegularExpression host(QStringLiteral("^[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*$"));
        if (!host.match(value).hasMatch())
            return QStringLiteral("Домен — первая часть имени сервера форума: латинские буквы, "
                                  "цифры, «-» и «.», например an. «%1» не подходит.")
                .arg(value);
        return {};
    }
    if (iniKey == Timeout) {
        // Digits only: what is typed here is what the run reads, unrounded.
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
        const bool number = digits.match(value).hasMatch();
        const qint64 seconds = number ? value.toLongLong() : 0;
        // The upper limit is 24 * 3600 = 86400 seconds. "0" has the right form and is refused by
        // the lower limit.
        if (!number || seconds < 1 || seconds > MaxTimeoutSeconds)
            return QStringLiteral("Время ожидания — целое число секунд от 1 до %1. «%2» не "
                                  "подходит.")
                .arg(MaxTimeoutSeconds)
                .arg(value);
        return {};
    }
    if (iniKey == Delay || iniKey == Connections) {
        // Digits only, as for the time-out: the run reads what is typed here.
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
        const bool delay = iniKey == Delay;
        // A pause of 0 is allowed and means no wait, while fewer than one request at a time makes
        // no sense, so the two keys have different lower limits.
        const qint64 low = delay ? 0 : 1;
        const qint64 high = delay ? MaxForumDelayMs : MaxForumConnections;
        const bool number = digits.match(value).hasMatch();
        // 0 is a valid pause, so a text that is no number becomes -1, which lies below both lower
        // limits.
        const qint64 n = number ? value.toLongLong() : -1;
        if (!number || n < low || n > high)
            return (delay ? QStringLiteral("Пауза между запросами — целое число миллисекунд от "
                                           "%1 до %2. «%3» не подходит.")
                          : QStringLiteral("Запросов одновременно — целое число от %1 до %2. "
                                           "«%3» не подходит."))
                .arg(low)
                .arg(high)
                .arg(value);
        return {};
    }
    if (iniKey == PathDb) {
        // Has to come before the tests of the disk, which would look for a relative path from the
        // process's current folder.
        if (QDir::isRelativePath(value))
            return QStringLiteral("Папка архивов указывается полным путём, например %1. «%2» — "
                                  "не полный путь.")
                .arg(ProgramFolder() + QLatin1Char('/') + sourceKey, value);
        const QFileInfo folder(value);
        if (folder.exists() && !folder.isDir())
            return QStringLiteral("%1 — это файл, а не папка.").arg(value);
        QString why;
        // A folder that does not exist yet is accepted if it could be made. Nothing is created
        // here; okClicked() does that after the file has been written.
        if (!folder.exists() && !creatable(value, why))
            return QStringLiteral("Папку %1 не создать: %2.").arg(value, why);
        return {};
    }
    return {};
}

frmForums::frmForums(QWidget* parent) : QDialog(parent) {
    buildControls();
    connect(lstForums_, &QListWidget::currentRowChanged, this, &frmForums::rowChanged);
    connect(cmdAdd_, &QPushButton::clicked, this, &frmForums::addClicked);
    connect(cmdChoosePath_, &QPushButton::clicked, this, &frmForums::choosePathClicked);
    connect(cmdOk_, &QPushButton::clicked, this, &frmForums::okClicked);
    connect(cmdCancel_, &QPushButton::clicked, this, &frmForums::reject);
    // textEdited is sent for the user's typing but not for setText(), so showEntry() can fill the
    // field without changing an entry. The line in the list follows the name letter by letter.
    connect(fields_.value(Name), &QLineEdit::textEdited, this, [this](const QString& text) {
        if (shownRow_ < 0)
            return;
        entries_[shownRow_].shown[Name] = text.trimmed();
        lstForums_->item(shownRow_)->setText(itemText(entries_[shownRow_]));
    });

    // The list as the forum list reads it: "f1".."fN" up to the first empty
    // key, at most "max" of them. Read without writing anything.
    const IniFile ini(ForumIniPath());
    // Without a usable "max" up to five forums are read. A gap ends the list: with f1, f2 and f4
    // set, only the first two are taken.
    const int max = IniInteger(ini.value(Forums, QStringLiteral("max"), {}), 5);
    for (int i = 1; i <= max; ++i) {
        const QString key = ini.value(Forums, QLatin1Char('f') + QString::number(i), {});
        if (key.isEmpty())
            break;
        // As the reading stops at the first gap, entries_[i] is the forum of key "f" plus (i + 1).
        // write() depends on this, so entries must not be reordered or removed without changing
        // it.
        entries_.push_back(readEntry(key, false));
    }
    for (const Entry& entry : entries_)
        lstForums_->addItem(itemText(entry));
    fitList();
    fillAddList();
    // Choosing the first row fills the form through rowChanged(). An empty list has no row to
    // change to, so the empty form is set up directly.
    if (!entries_.empty())
        lstForums_->setCurrentRow(0);
    else
        showEntry(-1);
    lstForums_->setFocus();
}

frmForums::~frmForums() = default;

void frmForums::setFilePicker(FilePicker* picker) {
    // Only the pointer is kept: the picker has to live as long as this window may use it. With
    // null, choosePathClicked() uses the ordinary folder dialog.
    picker_ = picker;
}

void frmForums::buildControls() {
    setWindowTitle(QStringLiteral("Форумы"));

    auto* lblList =
        MakeLabel(QStringLiteral("lblForums"), QStringLiteral("Форумы из forum.ini"), this);
    lstForums_ = Named(new QListWidget(this), QStringLiteral("lstForums"));
    lstForums_->setMinimumWidth(220);
    lblList->setBuddy(lstForums_);

    lblKind_ = MakeLabel(QStringLiteral("lblKind"), {}, this);
    form_ = new QFormLayout;
    for (const QString& key : EditedKeys()) {
        // The check box carries its own caption and is kept out of fields_ and labels_. That is
        // why every loop over the edited keys handles this key separately.
        if (key == Stop) {
            chkStop_ = Named(new QCheckBox(labelOf({}, Stop), this), Stop);
            chkStop_->setToolTip(
                QStringLiteral("Закрытый форум не предлагается в окне загрузки базы"));
            form_->addRow(chkStop_);
            continue;
        }
        auto* edit = Named(new QLineEdit(this), key);
        edit->setMinimumWidth(360);
        auto* label = MakeLabel(QStringLiteral("lbl") + key, labelOf({}, key), this);
        label->setBuddy(edit);
        fields_.insert(key, edit);
        labels_.insert(key, label);
        if (key == PathDb) {
            cmdChoosePath_ = Named(new QPushButton(QStringLiteral("Выбрать…"), this),
                                   QStringLiteral("cmdChoosePath"));
            // A dialog's push buttons are auto-default: with the focus on this one, Enter would
            // press it instead of the save button. The same goes for the other buttons that switch
            // this off.
            cmdChoosePath_->setAutoDefault(false);
            auto* row = new QHBoxLayout;
            row->addWidget(edit, 1);
            row->addWidget(cmdChoosePath_);
            form_->addRow(label, row);
        } else {
            form_->addRow(label, edit);
        }
    }

    cmbAddKind_ = Named(new QComboBox(this), QStringLiteral("cmbAddKind"));
    cmdAdd_ = Named(new QPushButton(QStringLiteral("Добавить"), this), QStringLiteral("cmdAdd"));
    cmdAdd_->setAutoDefault(false);
    cmdAdd_->setToolTip(QStringLiteral("Добавить в список форум выбранного вида"));

    cmdOk_ = Named(new QPushButton(QStringLiteral("Сохранить"), this), QStringLiteral("cmdOk"));
    cmdOk_->setDefault(true);
    cmdCancel_ =
        Named(new QPushButton(QStringLiteral("Отмена"), this), QStringLiteral("cmdCancel"));
    cmdCancel_->setAutoDefault(false);

    auto* left = new QVBoxLayout;
    left->addWidget(lblList);
    left->addWidget(lstForums_, 1);
    auto* addRow = new QHBoxLayout;
    addRow->addWidget(cmbAddKind_, 1);
    addRow->addWidget(cmdAdd_);
    left->addLayout(addRow);

    auto* right = new QVBoxLayout;
    right->addWidget(lblKind_);
    right->addLayout(form_);
    right->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOk_);
    buttons->addWidget(cmdCancel_);
    right->addLayout(buttons);

    auto* top = new QHBoxLayout(this);
    top->addLayout(left);
    top->addLayout(right, 1);

    // As the layout reads: the list and adding under it, then the fields of
    // the forum chosen in the list, then the buttons.
    QList<QWidget*> order{lstForums_, cmbAddKind_, cmdAdd_};
    // Follows EditedKeys(), as the rows do, with the folder button right after its field. Fields
    // hidden for the chosen forum are skipped by Tab, so one chain serves all the kinds.
    for (const QString& key : EditedKeys()) {
        if (key == Stop)
            order << chkStop_;
        else
            order << fields_.value(key);
        if (key == PathDb)
            order << cmdChoosePath_;
    }
    order << cmdOk_ << cmdCancel_;
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);
    NameFromLabels(this);
    AssignAccessLetters(this);
}

void frmForums::fitList() {
    // As wide as its longest line, so that no forum's key is cut off whatever
    // the form beside it shows.
    const int width = lstForums_->sizeHintForColumn(0) + 2 * lstForums_->frameWidth() +
                      lstForums_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The width takes in both frame edges and a vertical scroll bar, so the longest line still
    // fits when the bar appears. It never falls below 220.
    lstForums_->setMinimumWidth(std::max(220, width));
}

// Offers the known forums that the list does not have yet, so the same key cannot be added twice.
// The forum's key is the item's data, which addClicked() reads.
void frmForums::fillAddList() {
    cmbAddKind_->clear();
    for (const ForumInfo& forum : KnownForums) {
        bool listed = false;
        for (const Entry& entry : entries_)
            listed = listed || isKey(entry.key, forum.key);
        if (!listed)
            cmbAddKind_->addItem(forum.displayName.toString() + QStringLiteral(" (") +
                                     forum.key.toString() + QLatin1Char(')'),
                                 forum.key.toString());
    }
    // With every known forum listed there is nothing to add, and both controls go off.
    const bool any = cmbAddKind_->count() > 0;
    cmbAddKind_->setEnabled(any);
    cmdAdd_->setEnabled(any);
    if (!any)
        cmbAddKind_->setToolTip(QStringLiteral("Все виды форумов, которые читает программа, "
                                               "уже есть в списке"));
}

// Fills `read` with the file's texts and makes `shown` a copy to be edited; later the difference
// between the two decides what is checked and written.
frmForums::Entry frmForums::readEntry(const QString& key, bool added) const {
    Entry entry{key, added, {}, {}};
    const IniFile ini(ForumIniPath());
    for (const QString& k : EditedKeys())
        entry.read.insert(k, ini.value(key, k, {}));
    entry.shown = entry.read;
    // An added forum may already have a section in the file that the list did not mention; its
    // values are then used. Only a missing name is filled in, and only in `shown`, so that it
    // counts as a change and gets written.
    if (added && entry.shown.value(Name).isEmpty())
        if (const ForumInfo* forum = knownForum(key))
            entry.shown[Name] = forum->displayName.toString();
    return entry;
}

QString frmForums::itemText(const Entry& entry) const {
    const QString name = entry.shown.value(Name);
    // Gives for example "Name (vtr)". The key is always there, so forums without a name can be
    // told apart.
    return (name.isEmpty() ? QStringLiteral("(без названия)") : name) + QStringLiteral(" (") +
           entry.key + QLatin1Char(')');
}

// Any row outside the list, such as -1, gives the empty form: no keys, hence all rows hidden, and
// the controls below disabled.
void frmForums::showEntry(int row) {
    // Records whose values the form holds from now on; keepShown() stores the fields under this
    // row.
    shownRow_ = row;
    const bool any = row >= 0 && row < int(entries_.size());
    const QString key = any ? entries_[row].key : QString();
    const QStringList keys = any ? keysOf(key) : QStringList();
    lblKind_->setText(any ? kindText(key) : QStringLiteral("В forum.ini нет ни одного форума"));
    for (const QString& k : EditedKeys()) {
        const bool visible = keys.contains(k);
        const QString value = any ? entries_[row].shown.value(k) : QString();
        if (k == Stop) {
            // Any stored text that reads as a number other than 0 ticks the box, not just "1".
            chkStop_->setChecked(ReadWholeNumber(value) != 0);
            form_->setRowVisible(chkStop_, visible);
            continue;
        }
        QLineEdit* edit = fields_.value(k);
        edit->setText(value);
        edit->setPlaceholderText(visible ? placeholderOf(key, k) : QString());
        // Captions are set again for each forum because the one for "URL" depends on the kind.
        labels_.value(k)->setText(labelOf(key, k));
        form_->setRowVisible(labels_.value(k), visible);
    }
    cmdChoosePath_->setEnabled(any);
    chkStop_->setEnabled(any);
    AssignAccessLetters(this); // the relabelled fields' letters
}

void frmForums::keepShown() {
    // With no forum shown the fields belong to no entry and there is nothing to store.
    if (shownRow_ < 0 || shownRow_ >= int(entries_.size()))
        return;
    Entry& entry = entries_[shownRow_];
    // Goes through the keys of this kind only. The hidden fields hold texts too, but those must
    // not count as changes.
    for (const QString& k : keysOf(entry.key)) {
        if (k == Stop) {
            // The stored text stays while the box says what it says.
            const bool wasOn = ReadWholeNumber(entry.read.value(Stop)) != 0;
            // A stored "5" with the box still ticked stays "5"; unticked it becomes "0"; ticked
            // again it is back to "5", so write() sees no change.
            entry.shown[Stop] = chkStop_->isChecked() == wasOn
                                    ? entry.read.value(Stop)
                                    : QString::fromLatin1(chkStop_->isChecked() ? "1" : "0");
        } else {
            entry.shown[k] = fields_.value(k)->text().trimmed();
        }
    }
}

void frmForums::rowChanged(int row) {
    // The list has already moved on, but the fields and shownRow_ still belong to the previous
    // forum. In the other order showEntry() would overwrite what was typed there.
    keepShown();
    showEntry(row);
}

void frmForums::addClicked() {
    const QString key = cmbAddKind_->currentData().toString();
    if (key.isEmpty())
        return;
    keepShown();
    // Added at the end, so the forums before it keep their numbers in the file and the new one
    // takes the next.
    entries_.push_back(readEntry(key, true));
    lstForums_->addItem(itemText(entries_.back()));
    fitList();
    // Comes after the entry is added, so that its kind disappears from the choice.
    fillAddList();
    // This shows the new forum by way of rowChanged(), so the focus set next lands in its own name
    // field.
    lstForums_->setCurrentRow(int(entries_.size()) - 1);
    fields_.value(Name)->setFocus();
    fields_.value(Name)->selectAll();
}

void frmForums::choosePathClicked() {
    if (shownRow_ < 0)
        return;
    QLineEdit* edit = fields_.value(PathDb);
    QString start = edit->text().trimmed();
    // The dialog opens in the typed folder if there is one, otherwise in the program folder.
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = ProgramFolder();
    DialogFilePicker fileDialog;
    // The dialog on the stack serves unless setFilePicker() has supplied another picker.
    FilePicker* picker = picker_ ? picker_ : &fileDialog;
    const QString folder =
        picker->chooseFolder(this, QStringLiteral("Папка архивов форума"), start);
    // A cancelled choice leaves the field alone. The new path reaches the entry only with the next
    // keepShown(), as typed text does.
    if (!folder.isEmpty())
        edit->setText(QDir::cleanPath(folder));
    edit->setFocus();
}

// Finds the first problem, by the order of the list and then of the fields. The three results are
// set only when it returns true. It looks at the entries and not at the form, so keepShown() has
// to come first.
bool frmForums::findProblem(int& row, QString& iniKey, QString& text) const {
    for (int i = 0; i < int(entries_.size()); ++i) {
        const Entry& entry = entries_[i];
        const QString prefix = itemText(entry) + QStringLiteral(", «%1»: ");
        for (const QString& k : keysOf(entry.key)) {
            const QString value = entry.shown.value(k);
            // Only what the user gave or changed is checked: a value that was
            // in forum.ini already is the user's own and stays as it is.
            if (!entry.added && value == entry.read.value(k))
                continue;
            QString problem = FieldProblem(entry.key, k, value);
            if (problem.isEmpty() && k == Name) {
                // Compared with every other entry, changed or not, and without regard to case:
                // "Test" and "test" clash. The entry itself is skipped, or each name would clash
                // with its own. Two equal names that were both in the file already are left alone
                // by the test above.
                for (int j = 0; j < int(entries_.size()) && problem.isEmpty(); ++j)
                    if (j != i &&
                        entries_[j].shown.value(Name).compare(value, Qt::CaseInsensitive) == 0)
                        problem = QStringLiteral("Название «%1» уже есть у форума %2: в списке "
                                                 "«Форум» форумы различаются по названию.")
                                      .arg(value, entries_[j].key);
            }
            if (!problem.isEmpty()) {
                row = i;
                iniKey = k;
                text = prefix.arg(labelOf(entry.key, k)) + problem;
                return true;
            }
        }
    }
    return false;
}

bool frmForums::write() {
    const IniFile ini(ForumIniPath());
    bool ok = true;
    const int count = int(entries_.size());
    // The constructor reads no more than "max" forums, so a sixth one under a "max" of 5 would be
    // lost at the next opening. The number is raised to the count before the forum is listed and
    // is never lowered.
    if (count > IniInteger(ini.value(Forums, QStringLiteral("max"), {}), 5))
        ok = ini.setValue(Forums, QStringLiteral("max"), QString::number(count));
    for (int i = 0; ok && i < count; ++i) {
        const Entry& entry = entries_[i];
        // Index i belongs to key f(i + 1): with two forums in the file the first one added becomes
        // "f3", which leaves no gap to end the list early.
        if (entry.added)
            ok = ini.setValue(Forums, QLatin1Char('f') + QString::number(i + 1), entry.key);
        // Going through all the keys does no harm to the hidden ones: their shown text is still
        // the one read, so they are not written.
        for (const QString& k : EditedKeys()) {
            if (!ok)
                break;
            if (entry.shown.value(k) != entry.read.value(k))
                ok = ini.setValue(entry.key, k, entry.shown.value(k));
        }
    }
    // The first failed write ends both loops, and what was written before it stays in the file.
    // The entries still hold their differences, so saving again repeats those writes.
    return ok;
}

void frmForums::okClicked() {
    // The form of the selected forum is not yet in its entry; without this its latest changes
    // would be neither checked nor saved.
    keepShown();
    const IniFile ini(ForumIniPath());
    // Asked before the values are checked: when the file may not be changed, the reason is shown
    // and the window stays open with everything typed.
    if (const QString refusal = ini.refusal(); !refusal.isEmpty()) {
        prompter().message(QStringLiteral("forum.ini не изменён.\r\n") + refusal, PromptIcon::Stop);
        return;
    }
    int row = 0;
    QString key, problem;
    if (findProblem(row, key, problem)) {
        // Brings the forum's own fields into the form, so that the focus set after the message
        // lands on the value at fault.
        lstForums_->setCurrentRow(row);
        prompter().message(problem, PromptIcon::Exclamation);
        if (key == Stop)
            chkStop_->setFocus();
        else
            fields_.value(key)->setFocus();
        return;
    }
    if (!write()) {
        prompter().message(QStringLiteral("Не удалось записать %1").arg(ini.path()),
                           PromptIcon::Stop);
        return;
    }
    // A folder given for a forum is made now, so that its archives have a place.
    for (const Entry& entry : entries_) {
        const QString folder = entry.shown.value(PathDb);
        // Checked for all the forums, including unchanged ones whose folder has gone since. The
        // settings are already saved at this point, so a folder that cannot be made brings a
        // message and the window closes all the same.
        if (!folder.isEmpty() && !QFileInfo(folder).isDir() && !QDir().mkpath(folder))
            prompter().message(
                QStringLiteral("Не удалось создать папку форума %1: %2").arg(entry.key, folder),
                PromptIcon::Exclamation);
    }
    accept();
}

} // namespace quellary
