/*
 * Draws the emblem with painter calls, makes up the version line and picks the readme text for a
 * dialog that is complete once its constructor returns. The constructor calls the helpers in turn:
 * emblem() for the picture, VersionLine() for the label, and ReadmeText() with the program folder
 * and the result of InstalledReadmeFolder(). The text is read once, so a readme.txt changed while
 * the box is open shows only in the next box.
 */
#include "dialogs/frmabout.h"

#include "config/programfolder.h"
#include "text/codepage.h"
#include "widgets/keyboardaccess.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>

namespace quellary {

namespace {

// The emblem: a speech bubble holding the lines of a message, on an archive box.
// Drawn at the screens' pixel density, so that it stays sharp when scaled.
QPixmap emblem() {
    // At density 2 the pixmap has 128 x 128 real pixels, while the coordinates below stay those of
    // a 64 x 64 picture because the density is set on it before the painter starts.
    const qreal density = std::max<qreal>(1, qApp->devicePixelRatio());
    QPixmap pixmap(QSize(64, 64) * density);
    pixmap.setDevicePixelRatio(density);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(120, 80, 20), 2));
    p.setBrush(QColor(230, 180, 90));
    p.drawRoundedRect(QRectF(6, 36, 52, 22), 3, 3);
    p.drawLine(QPointF(6, 44), QPointF(58, 44));
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(10, 4, 44, 28), 8, 8);
    bubble.moveTo(22, 31);
    bubble.lineTo(18, 40);
    bubble.lineTo(30, 31);
    p.setPen(QPen(QColor(30, 70, 150), 2));
    p.setBrush(QColor(120, 170, 240));
    // The tail starts at y = 31, inside the bubble, whose lower edge is at 32. simplified() merges
    // the two shapes, so no outline crosses the place where they meet.
    p.drawPath(bubble.simplified());
    p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
    // The last line of the "message" ends at 36 instead of 46, like the end of a paragraph.
    for (int y : {12, 18, 24})
        p.drawLine(QPointF(18, y), QPointF(y == 24 ? 36 : 46, y));
    return pixmap;
}

} // namespace

QString frmAbout::InstalledReadmeFolder() {
#ifdef QUELLARY_INSTALLED_README_DIR
    // The build's folder is taken relative to the executable's. In a build without it the result
    // is empty, which switches off the second source in ReadmeText().
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral(QUELLARY_INSTALLED_README_DIR));
#else
    return {};
#endif
}

QString frmAbout::ReadmeText(const QString& programFolder, const QString& installedFolder) {
    const QString path = programFolder + QStringLiteral("/readme.txt");
    // Whether the file exists decides the source, not whether it can be read: an unreadable
    // readme.txt in the program folder gives the message below and does not fall back to the
    // installed copy.
    if (!QFileInfo::exists(path)) {
        // The copy installed with the program, in UTF-8 as the program's own
        // files on this system are.
        QFile installed(installedFolder + QStringLiteral("/readme.txt"));
        // Without the test for an empty folder the path would be "/readme.txt", a file in the root
        // of the file system.
        if (installedFolder.isEmpty() || !installed.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(installed.readAll());
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("файл readme.txt не найден");
    const QByteArray bytes = file.readAll();
    // readAll() has no error result of its own, so the file's state is asked afterwards; a text
    // cut short by a read error is not shown.
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("файл readme.txt не найден");
    return FromCp1251(bytes);
}

QString frmAbout::VersionLine() {
    return QStringLiteral("Ver. %1.%2 beta %3")
        .arg(QUELLARY_VERSION_MAJOR)
        .arg(QUELLARY_VERSION_MINOR)
        .arg(QUELLARY_VERSION_PATCH);
}

frmAbout::frmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About"));
    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Изображение1"));
    image->setPixmap(emblem());
    auto* name = new QLabel(QStringLiteral("Quellary"), this);
    name->setObjectName(QStringLiteral("Метка1"));
    QFont big = name->font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    name->setFont(big);
    lblVer_ = new QLabel(VersionLine(), this);
    lblVer_->setObjectName(QStringLiteral("lblVer"));
    auto* tagline = new QLabel(QStringLiteral("Архивы форумов для чтения без сети"), this);
    tagline->setObjectName(QStringLiteral("Метка2"));
    txtHelp_ = new QPlainTextEdit(this);
    txtHelp_->setObjectName(QStringLiteral("txtHelp"));
    txtHelp_->setAccessibleName(QStringLiteral("readme.txt"));
    txtHelp_->setReadOnly(true);
    txtHelp_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtHelp_->setPlainText(ReadmeText(ProgramFolder(), InstalledReadmeFolder()));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("cmdOK"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* grid = new QGridLayout(this);
    grid->addWidget(image, 0, 0, 3, 1, Qt::AlignTop);
    grid->addWidget(name, 0, 1);
    grid->addWidget(lblVer_, 1, 1);
    grid->addWidget(tagline, 2, 1);
    grid->addWidget(txtHelp_, 3, 0, 1, 2);
    grid->addWidget(ok, 4, 1, Qt::AlignRight);
    grid->setColumnStretch(1, 1);
    resize(520, 420);
    AssignAccessLetters(this);
}

void frmAbout::mousePressEvent(QMouseEvent* event) {
    // A click on the box's background (not on a control) closes it.
    QDialog::mousePressEvent(event);
    // Labels pass a mouse press on to their parent, so a click on the emblem or the captions
    // closes the box too.
    accept();
}

} // namespace quellary
