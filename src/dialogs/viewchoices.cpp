#include "dialogs/viewchoices.h"

#include "config/settings.h"
#include "text/number.h"
#include "widgets/keyboardaccess.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace quellary {

QLabel* MakeLabel(const QString& name, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    // Left to itself QLabel guesses the format, and a text that looks like markup would be shown
    // as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

void TreeChoice::load() const {
    const struct {
        QCheckBox* box;
        const char* key;
        const char* defaultValue;
    } settings[] = {
        {chkThread, "BuildTreeByThread", "1"},
        {chkDate, "BuildTreeByDate", "0"},
        {chkAuthor, "BuildTreeByAuthor", "0"},
    };
    for (const auto& [box, key, defaultValue] : settings) {
        const auto value = ReadInt16(GetSetting(QLatin1String(key), QLatin1String(defaultValue)));
        // An empty optional equals neither 0 nor 1, so a setting that gave no number is skipped
        // too, and *value is read only when there is one.
        if (value == 0 || value == 1)
            box->setChecked(*value == 1);
    }
}

TreeChoice MakeTreeChoice(const QString& frameName, QWidget* parent) {
    TreeChoice c;
    c.frame = Named(new QGroupBox(QStringLiteral("Строить дерево"), parent), frameName);
    c.chkThread =
        Named(new QCheckBox(QStringLiteral("По цепочкам"), c.frame), QStringLiteral("chkThread"));
    c.chkDate =
        Named(new QCheckBox(QStringLiteral("По датам"), c.frame), QStringLiteral("chkDate"));
    c.chkAuthor =
        Named(new QCheckBox(QStringLiteral("По авторам"), c.frame), QStringLiteral("chkAuthor"));
    // The state a box keeps when load() is not called or skips its setting.
    c.chkThread->setChecked(true);
    auto* box = new QHBoxLayout(c.frame);
    box->addWidget(c.chkThread);
    box->addWidget(c.chkDate);
    box->addWidget(c.chkAuthor);
    box->addStretch();
    return c;
}

ThreadsChoice MakeThreadsChoice(const QString& frameName, QWidget* parent) {
    ThreadsChoice c;
    c.frame = Named(new QGroupBox(QStringLiteral("Цепочки"), parent), frameName);
    c.chkAll = Named(new QRadioButton(QStringLiteral("Раскрывать все"), c.frame),
                     QStringLiteral("chkAll"));
    c.chkNew = Named(new QRadioButton(QStringLiteral("Раскрывать только обновившиеся"), c.frame),
                     QStringLiteral("chkNew"));
    c.chkNo =
        Named(new QRadioButton(QStringLiteral("Не раскрывать"), c.frame), QStringLiteral("chkNo"));
    c.chkNo->setChecked(true);
    auto* box = new QVBoxLayout(c.frame);
    box->addWidget(c.chkAll);
    box->addWidget(c.chkNew);
    box->addWidget(c.chkNo);
    TabToCheckedButton({c.chkAll, c.chkNew, c.chkNo});
    return c;
}

void ThreadsChoice::choose(const QString& word) const {
    // The comparison heeds letter case: "all" matches none of the words and leaves the choice
    // alone.
    if (word == QLatin1String("All"))
        chkAll->setChecked(true);
    else if (word == QLatin1String("New"))
        chkNew->setChecked(true);
    else if (word == QLatin1String("No"))
        chkNo->setChecked(true);
}

QString ThreadsChoice::chosenWord() const {
    if (chkAll->isChecked())
        return QStringLiteral("All");
    if (chkNew->isChecked())
        return QStringLiteral("New");
    if (chkNo->isChecked())
        return QStringLiteral("No");
    return {};
}

} // namespace quellary
