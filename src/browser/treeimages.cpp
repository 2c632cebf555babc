/*
 * Draws the tree and toolbar pictures with QPainter instead of loading image files. draw() maps a
 * position to a few shape helpers, which share a 16 x 16 grid and paint back to front, so later
 * shapes cover earlier ones. render() turns one position into a transparent pixmap of a given
 * size, and cache() does so for the whole range at 16 and 32 pixels on the first request.
 * ImageListPixmap() and TreeIcon() return references into that cache, so they need a running GUI
 * application and its GUI thread, and the references end with the application object.
 */
#include "browser/treeimages.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <array>
#include <unordered_map>

namespace quellary {

namespace {

// Every picture is drawn on a 16 x 16 grid; render() scales it to the size
// asked for. Half-pixel coordinates put 1-pixel outlines on whole pixels.

const QColor FolderYellow(242, 193, 78);
const QColor FolderGrey(168, 172, 178);
const QColor Paper(255, 255, 255);
const QColor PaperBlue(214, 232, 255);
const QColor ChainBlue(40, 90, 170);
const QColor AlarmRed(214, 40, 40);
const QColor GoGreen(40, 150, 60);

// The width is in grid units and grows with render()'s scale, so 1.0 gives a two-pixel line at
// size 32. Round joins and caps keep sharp corners from sticking out at small sizes.
void setPen(QPainter& p, const QColor& colour, qreal width = 1.0) {
    QPen pen(colour, width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
}

// The edge and the back are shades of `fill`, so a yellow and a grey folder need just one colour
// each. darker(170) divides the brightness by 1.7; lighter(120) multiplies it by 1.2.
void folder(QPainter& p, bool open, const QColor& fill) {
    const QColor edge = fill.darker(170);
    setPen(p, edge);
    QPainterPath back;
    back.moveTo(1.5, 3.5);
    back.lineTo(5.5, 3.5);
    back.lineTo(7, 5);
    back.lineTo(14.5, 5);
    back.lineTo(14.5, 13.5);
    back.lineTo(1.5, 13.5);
    back.closeSubpath();
    p.setBrush(fill.darker(115));
    p.drawPath(back);
    if (open) {
        QPainterPath front;
        front.moveTo(4, 7.5);
        front.lineTo(15.5, 7.5);
        front.lineTo(13, 13.5);
        front.lineTo(1.5, 13.5);
        front.closeSubpath();
        p.setBrush(fill.lighter(120));
        p.drawPath(front);
    } else {
        p.setBrush(fill);
        p.drawRect(QRectF(1.5, 6.5, 13, 7));
    }
}

// A page with a folded corner and a few text lines.
void page(QPainter& p, const QColor& fill, bool lines = true) {
    setPen(p, QColor(110, 110, 110));
    p.setBrush(fill);
    QPainterPath path;
    path.moveTo(3.5, 1.5);
    path.lineTo(9.5, 1.5);
    path.lineTo(12.5, 4.5);
    path.lineTo(12.5, 14.5);
    path.lineTo(3.5, 14.5);
    path.closeSubpath();
    p.drawPath(path);
    p.drawPolyline(QPolygonF{{9.5, 1.5}, {9.5, 4.5}, {12.5, 4.5}});
    // The broken-thread pictures pass false, since the chain drawn over the page is unfilled and
    // the lines would show through it.
    if (lines) {
        setPen(p, QColor(150, 160, 180));
        for (qreal y : {6.5, 8.5, 10.5, 12.5})
            p.drawLine(QPointF(5, y), QPointF(y < 7 ? 8.5 : 11, y));
    }
}

void envelope(QPainter& p, const QColor& fill, const QColor& edge) {
    setPen(p, edge);
    p.setBrush(fill);
    p.drawRect(QRectF(1.5, 4.5, 13, 9));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF{{1.5, 4.5}, {8, 10}, {14.5, 4.5}});
    p.drawLine(QPointF(1.5, 13.5), QPointF(6, 9));
    p.drawLine(QPointF(14.5, 13.5), QPointF(10, 9));
}

// The order of painting makes the letter look inserted: flap first, letter over it, then the
// front, whose notch dips to y 11 and covers the letter's lower edge at 11.5.
void openEnvelope(QPainter& p, const QColor& fill, const QColor& edge) {
    setPen(p, edge);
    p.setBrush(fill.darker(110));
    p.drawPolygon(QPolygonF{{1.5, 7}, {8, 1.5}, {14.5, 7}}); // the open flap
    setPen(p, QColor(120, 120, 120));
    p.setBrush(Paper);
    p.drawRect(QRectF(3.5, 3.5, 9, 8)); // the letter
    setPen(p, QColor(150, 160, 180));
    p.drawLine(QPointF(5, 5.5), QPointF(11, 5.5));
    p.drawLine(QPointF(5, 7.5), QPointF(11, 7.5));
    setPen(p, edge);
    p.setBrush(fill);
    QPainterPath front;
    front.moveTo(1.5, 7);
    front.lineTo(8, 11);
    front.lineTo(14.5, 7);
    front.lineTo(14.5, 14.5);
    front.lineTo(1.5, 14.5);
    front.closeSubpath();
    p.drawPath(front);
}

void star(QPainter& p, QPointF centre, qreal outer, const QColor& fill) {
    QPolygonF poly;
    for (int i = 0; i < 10; ++i) {
        // Ten corners alternate between the tips and the notches. With `outer` 4.2, even corners
        // lie 4.2 from the centre and odd ones 1.89.
        const qreal r = (i % 2 == 0) ? outer : outer * 0.45;
        // Starts at -90 degrees, which is straight up because y grows downwards, and steps 36
        // degrees per corner.
        const qreal a = -M_PI / 2 + i * M_PI / 5;
        poly << centre + QPointF(r * qCos(a), r * qSin(a));
    }
    setPen(p, QColor(170, 90, 0), 0.8);
    p.setBrush(fill);
    p.drawPolygon(poly);
}

// The handle goes first so the lens covers its inner end. `dir` is a unit vector to the lower
// right, so the handle starts on the rim and is `handle` units long whatever the radius.
void magnifier(QPainter& p, QPointF centre, qreal radius, qreal handle) {
    const QPointF dir(0.7071, 0.7071);
    setPen(p, QColor(70, 50, 30), radius * 0.55);
    p.drawLine(centre + dir * radius, centre + dir * (radius + handle));
    setPen(p, QColor(40, 40, 60), std::max<qreal>(1.0, radius * 0.3));
    p.setBrush(QColor(190, 225, 255, 230));
    p.drawEllipse(centre, radius, radius);
}

// Two interlocking links on a diagonal, in the square at (x, y) of side
// `size`; a broken chain has them pulled apart with a red break between.
void chain(QPainter& p, qreal x, qreal y, qreal size, const QColor& colour, bool broken) {
    // All measures scale with `size`. Whole, at size 10: links 5.8 long, centres 2 either side of
    // the middle, so along the diagonal they overlap by 1.8. Broken, at size 11: links 4.84 long,
    // centres 3.3 out, which leaves a gap of 1.76.
    const qreal len = size * (broken ? 0.44 : 0.58), w = len * (broken ? 0.6 : 0.52);
    const qreal off = broken ? size * 0.3 : size * 0.2;
    const QPointF centre(x + size / 2, y + size / 2);
    const QPointF along(0.7071, -0.7071); // towards the upper right
    setPen(p, colour, std::max<qreal>(1.3, size * 0.15));
    p.setBrush(Qt::NoBrush);
    for (int side : {-1, 1}) {
        // save() and restore() keep one link's shift and rotation from adding to the next one's or
        // reaching the sparks below.
        p.save();
        p.translate(centre + along * (off * side));
        p.rotate(-45);
        p.drawRoundedRect(QRectF(-len / 2, -w / 2, len, w), w / 2, w / 2);
        p.restore();
    }
    if (broken) { // sparks on both sides of the gap
        setPen(p, AlarmRed, std::max<qreal>(1.1, size * 0.11));
        const QPointF across(0.7071, 0.7071);
        p.drawLine(centre + across * (size * 0.14), centre + across * (size * 0.4));
        p.drawLine(centre - across * (size * 0.14), centre - across * (size * 0.4));
    }
}

void calendar(QPainter& p, QRectF r) {
    setPen(p, QColor(90, 90, 90), r.width() > 8 ? 1.0 : 0.8);
    p.setBrush(Paper);
    p.drawRect(r);
    const qreal band = r.height() * 0.3;
    p.setBrush(AlarmRed);
    p.drawRect(QRectF(r.left(), r.top(), r.width(), band));
    // Day cells.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 90, 110));
    const qreal cw = r.width() / 4, ch = (r.height() - band) / 3;
    // The floor of 0.9 keeps the cells of the small calendar visible: 7.5 x 7 gives rows about
    // 1.63 high and so about 0.74, raised to 0.9.
    const qreal cell = std::max<qreal>(0.9, std::min(cw, ch) * 0.45);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 4; ++col) {
            if (row == 2 && col == 3)
                continue;
            const QPointF c(r.left() + cw * (col + 0.5), r.top() + band + ch * (row + 0.55));
            p.drawRect(QRectF(c.x() - cell / 2, c.y() - cell / 2, cell, cell));
        }
    }
    // Rings on the top edge.
    setPen(p, QColor(60, 60, 60), r.width() > 8 ? 1.2 : 0.9);
    p.drawLine(QPointF(r.left() + r.width() * 0.3, r.top() - 1),
               QPointF(r.left() + r.width() * 0.3, r.top() + band * 0.5));
    p.drawLine(QPointF(r.right() - r.width() * 0.3, r.top() - 1),
               QPointF(r.right() - r.width() * 0.3, r.top() + band * 0.5));
}

// Sizes and offsets hang on the head's centre and `scale`. At scale 1.25 with the head at y 4.5,
// the head has radius 2.875 and the body's flat bottom lies at 13.75.
void person(QPainter& p, QPointF head, qreal scale, const QColor& shirt) {
    setPen(p, shirt.darker(170), 0.8);
    p.setBrush(shirt);
    QPainterPath body;
    const qreal w = 4.2 * scale, top = head.y() + 2.6 * scale, bottom = head.y() + 7.4 * scale;
    body.moveTo(head.x() - w, bottom);
    // The curve does not reach its control points: its peak is three quarters of the way up to
    // `top`, 3.8 * scale below the head's centre, which stays clear of the head's radius of 2.3 *
    // scale.
    body.cubicTo(head.x() - w, top, head.x() + w, top, head.x() + w, bottom);
    body.closeSubpath();
    p.drawPath(body);
    p.setBrush(QColor(250, 210, 170));
    setPen(p, QColor(150, 100, 60), 0.8);
    p.drawEllipse(head, 2.3 * scale, 2.3 * scale);
}

void bubble(QPainter& p, QRectF r, bool tailLeft, const QColor& fill, const QColor& edge) {
    setPen(p, edge);
    p.setBrush(fill);
    QPainterPath path;
    path.addRoundedRect(r, 2.5, 2.5);
    QPainterPath tail;
    if (tailLeft) {
        tail.moveTo(r.left() + 2, r.bottom() - 0.5);
        tail.lineTo(r.left() + 0.5, r.bottom() + 2.5);
        tail.lineTo(r.left() + 5, r.bottom() - 0.5);
    } else {
        tail.moveTo(r.right() - 2, r.bottom() - 0.5);
        tail.lineTo(r.right() - 0.5, r.bottom() + 2.5);
        tail.lineTo(r.right() - 5, r.bottom() - 0.5);
    }
    tail.closeSubpath();
    // United into one outline, the tail has no line across its base. The base lies 0.5 inside the
    // bubble so that the shapes overlap instead of just touching.
    p.drawPath(path.united(tail));
}

void speechBubbles(QPainter& p, bool open) {
    const QColor backFill = open ? QColor(255, 200, 80) : QColor(120, 160, 220);
    const QColor frontFill = open ? QColor(255, 245, 190) : QColor(240, 244, 250);
    bubble(p, QRectF(5.5, 1.5, 9.5, 6.5), false, backFill, backFill.darker(170));
    bubble(p, QRectF(1, 5.5, 10.5, 7), true, frontFill, QColor(90, 100, 120));
    p.setPen(Qt::NoPen);
    p.setBrush(open ? QColor(200, 100, 0) : QColor(90, 100, 120));
    for (qreal x : {3.8, 6.25, 8.7})
        p.drawEllipse(QPointF(x, 9), 0.85, 0.85);
}

void group(QPainter& p) {
    person(p, QPointF(4, 4), 0.72, QColor(80, 160, 80));
    person(p, QPointF(12, 4), 0.72, QColor(210, 120, 50));
    // The one in front, set off from the two behind by a light rim.
    setPen(p, Qt::white, 1.6);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(8, 7.8), 2.3, 2.3);
    person(p, QPointF(8, 7.8), 1.0, QColor(60, 110, 200));
}

void arrowDownOntoDisk(QPainter& p) {
    // The drive.
    setPen(p, QColor(70, 70, 80));
    p.setBrush(QColor(190, 195, 205));
    p.drawRoundedRect(QRectF(1.5, 10.5, 13, 4), 1, 1);
    p.setPen(Qt::NoPen);
    p.setBrush(GoGreen.lighter(130));
    p.drawEllipse(QPointF(12, 12.5), 0.9, 0.9);
    // The arrow.
    setPen(p, GoGreen.darker(150));
    p.setBrush(GoGreen);
    p.drawPolygon(
        QPolygonF{{6, 1.5}, {10, 1.5}, {10, 5.5}, {13, 5.5}, {8, 10}, {3, 5.5}, {6, 5.5}});
}

void info(QPainter& p) {
    setPen(p, QColor(20, 60, 140));
    p.setBrush(QColor(50, 110, 210));
    p.drawEllipse(QPointF(8, 8), 6.8, 6.8);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8, 4.6), 1.2, 1.2);
    p.drawRoundedRect(QRectF(6.9, 6.7, 2.2, 6), 0.6, 0.6);
}

void refresh(QPainter& p) {
    const QRectF circle(2.5, 2.5, 11, 11);
    setPen(p, GoGreen, 1.8);
    p.setBrush(Qt::NoBrush);
    // drawArc() takes sixteenths of a degree, counterclockwise from three o'clock. The arcs cover
    // 30 to 160 and 210 to 340 degrees, which leaves two gaps of 50 degrees for the heads.
    p.drawArc(circle, 30 * 16, 130 * 16);
    p.drawArc(circle, 210 * 16, 130 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(GoGreen);
    // Heads at the ends of both arcs, pointing round the circle.
    p.drawPolygon(QPolygonF{{1, 6.5}, {5.5, 6.5}, {3.2, 9.8}});
    p.drawPolygon(QPolygonF{{15, 9.5}, {10.5, 9.5}, {12.8, 6.2}});
}

void gear(QPainter& p) {
    const QPointF c(8, 8);
    QPainterPath teeth;
    for (int i = 0; i < 8; ++i) {
        QTransform t;
        t.translate(c.x(), c.y());
        // A point is rotated first and then moved, so the teeth turn about the hub and not about
        // the picture's corner.
        t.rotate(i * 45);
        QPainterPath tooth;
        // The tooth's base at 4.3 lies inside the wheel's radius of 5.2, so the union leaves no
        // gap between them.
        tooth.addRect(QRectF(-1.4, -7.3, 2.8, 3));
        teeth.addPath(t.map(tooth));
    }
    QPainterPath wheel;
    wheel.addEllipse(c, 5.2, 5.2);
    QPainterPath hole;
    hole.addEllipse(c, 2, 2);
    // Subtracting the hole instead of painting over it keeps the hub transparent, so the
    // background shows through.
    const QPainterPath shape = wheel.united(teeth).subtracted(hole);
    setPen(p, QColor(60, 65, 75));
    p.setBrush(QColor(150, 158, 170));
    p.drawPath(shape);
}

void dot(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(160, 160, 160));
    p.drawEllipse(QPointF(8, 8), 2, 2);
}

// Numbers in the range without a case here fall to the plain dot, so every position up to
// ImageCount has a picture. Where a normal and a selected picture share a case, the position
// itself decides between closed and open or between two colours.
void draw(QPainter& p, int position) {
    using namespace TreeImage;
    switch (position) {
    case DateNode:
        calendar(p, QRectF(2.5, 3.5, 11, 10));
        break;
    case BrokenCategory:
        folder(p, false, FolderGrey);
        chain(p, 4, 5, 11, QColor(60, 60, 70), true);
        break;
    case SearchHit:
        page(p, Paper);
        magnifier(p, QPointF(9.5, 9.5), 2.6, 3.0);
        break;
    case Message:
        envelope(p, QColor(255, 248, 220), QColor(140, 120, 70));
        break;
    case MessageSelected:
        openEnvelope(p, PaperBlue, QColor(50, 90, 160));
        break;
    case Recent:
        envelope(p, QColor(255, 175, 60), QColor(170, 90, 0));
        star(p, QPointF(11.5, 4.5), 4.2, QColor(255, 240, 0));
        break;
    case DateCategory:
        folder(p, false, FolderYellow);
        calendar(p, QRectF(7.5, 7.5, 7.5, 7));
        break;
    case Results:
    case ResultsSelected:
        folder(p, position == ResultsSelected, FolderYellow);
        magnifier(p, QPointF(9.5, 9.5), 2.8, 3.2);
        break;
    case ThreadCategory:
    case ThreadCategorySelected:
        folder(p, position == ThreadCategorySelected, FolderYellow);
        chain(p, 5.5, 5.5, 10, ChainBlue, false);
        break;
    case Broken:
    case BrokenSelected:
        page(p, position == BrokenSelected ? QColor(150, 195, 255) : Paper, false);
        chain(p, 2.5, 4, 11, QColor(70, 70, 90), true);
        break;
    case AuthorCategory:
        group(p);
        break;
    case Author:
        person(p, QPointF(8, 4.5), 1.25, QColor(60, 110, 200));
        break;
    case ThreadTop:
    case ThreadTopSelected:
        speechBubbles(p, position == ThreadTopSelected);
        break;
    case ToolOpen:
        folder(p, true, FolderYellow);
        break;
    case ToolDownload:
        arrowDownOntoDisk(p);
        break;
    case ToolAbout:
        info(p);
        break;
    case ToolRefresh:
        refresh(p);
        break;
    case ToolSearch:
        magnifier(p, QPointF(6.5, 6.5), 4.5, 5.0);
        break;
    case ToolOptions:
        gear(p);
        break;
    default:
        dot(p);
        break;
    }
}

QPixmap render(int position, int size) {
    QPixmap pixmap(size, size);
    // A new pixmap's contents are undefined, so it is cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    draw(p, position);
    return pixmap;
}

// Pixmaps need the GUI application, so the cache is built on first use and
// dropped when the application object goes away.
struct ImageCache {
    // Indexed by position, hence one slot more than there are pictures; slot 0 stays null.
    std::array<QPixmap, TreeImage::ImageCount + 1> pixmaps;
    std::array<QPixmap, TreeImage::ImageCount + 1> large; // for high-density screens
    // References to the icons are handed out, which works because an unordered_map does not move
    // its elements when it grows.
    std::unordered_map<int, QIcon> icons;
};

ImageCache* cacheInstance = nullptr;

ImageCache& cache() {
    if (!cacheInstance) {
        cacheInstance = new ImageCache;
        for (int i = 1; i <= TreeImage::ImageCount; ++i) {
            cacheInstance->pixmaps[size_t(i)] = render(i, 16);
            cacheInstance->large[size_t(i)] = render(i, 32);
        }
        // Runs when the application object is destroyed. Resetting the pointer lets a later call
        // build the cache anew, which also registers the routine again.
        qAddPostRoutine([] {
            delete cacheInstance;
            cacheInstance = nullptr;
        });
    }
    return *cacheInstance;
}

bool validPosition(int position) {
    return position >= 1 && position <= TreeImage::ImageCount;
}

} // namespace

const QPixmap& ImageListPixmap(int position) {
    // A null pixmap answers positions outside 1 to ImageCount.
    static const QPixmap none;
    if (!validPosition(position))
        return none;
    return cache().pixmaps[size_t(position)];
}

const QIcon& TreeIcon(int image, int selectedImage) {
    static const QIcon none;
    // A position out of range counts as no picture for that state alone; the other one is still
    // used.
    if (!validPosition(image))
        image = 0;
    if (!validPosition(selectedImage))
        selectedImage = 0;
    if (image == 0 && selectedImage == 0)
        return none;
    ImageCache& c = cache();
    // Unique, since both positions stay under 256: 7 with 8 gives 7 * 256 + 8 = 1800.
    const int key = image * 256 + selectedImage;
    auto it = c.icons.find(key);
    if (it == c.icons.end()) {
        QIcon icon;
        if (image) {
            // QIcon picks whichever size suits the screen. If one state gets no pixmaps, QIcon
            // derives it from the other.
            icon.addPixmap(c.pixmaps[size_t(image)], QIcon::Normal);
            icon.addPixmap(c.large[size_t(image)], QIcon::Normal);
        }
        if (selectedImage) {
            icon.addPixmap(c.pixmaps[size_t(selectedImage)], QIcon::Selected);
            icon.addPixmap(c.large[size_t(selectedImage)], QIcon::Selected);
        }
        it = c.icons.emplace(key, icon).first;
    }
    return it->second;
}

} // namespace quellary
