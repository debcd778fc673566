#include "dialogs/dialog_placement.h"

#include "core/settings_tree.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>

#include <string>

namespace {

struct Slot {
    int group;
    int pair;
    int pairsNeeded;
};

std::optional<Slot> SlotOf(int slot)
{
    static const Slot kSlots[] = {{0, 1, 12}, {1, 0, 6}, {3, 1, 8}, {1, 2, 6}, {1, 1, 6}, {1, 3, 6}, {3, 0, 8}};
    if (slot < 1 || slot > 7)
        return std::nullopt;
    return kSlots[slot - 1];
}

// The leaf position of the slot, when the store holds the groups and pairs the slot needs.
std::optional<std::string> SlotLeaf(const SettingsTree* settings, int slot)
{
    const auto s = SlotOf(slot);
    if (!settings || !s)
        return std::nullopt;
    if (settings->GroupCount(1) < 4 || settings->PairCount(1, s->group) < s->pairsNeeded)
        return std::nullopt;
    return "s1.g" + std::to_string(s->group) + ".p" + std::to_string(s->pair) + ".leaf";
}

int TruncatedShare(int delta, double ratio)
{
    return static_cast<int>(delta * ratio); // toward zero
}

int MoveBy(int delta, double ratio)
{
    if (ratio > 0.5)
        return delta;
    if (ratio > 0)
        return TruncatedShare(delta, ratio);
    return 0;
}

} // namespace

void SaveDialogRect(const QWidget* dialog, SettingsTree* settings, int slot)
{
    const auto leaf = SlotLeaf(settings, slot);
    if (!dialog || !leaf)
        return;
    // normalGeometry() is the restored rectangle of a minimised window; frameGeometry() the outer one.
    QRect r = dialog->frameGeometry();
    if (dialog->isMinimized()) {
        const QRect normal = dialog->normalGeometry();
        const QMargins frame(dialog->geometry().left() - r.left(), dialog->geometry().top() - r.top(),
                             r.right() - dialog->geometry().right(), r.bottom() - dialog->geometry().bottom());
        if (normal.isValid())
            r = normal.marginsAdded(frame);
    }
    settings->UpdateNode(*leaf, [&](SettingsNode& n) {
        n.int1 = r.left();
        n.int2 = r.top();
        n.int3 = r.width();
        n.int4 = r.height();
    });
}

std::optional<QRect> PlaceStoredRect(int left, int top, int width, int height, const QList<QRect>& screens,
                                     std::optional<QRect> workArea)
{
    if (width <= 0 || width > 20000 || height <= 0 || height > 20000 || left < -20000 || left > 20000 ||
        top < -20000 || top > 20000)
        return std::nullopt;
    QRect r(left, top, width, height);
    for (const QRect& s : screens) {
        if (s.intersects(r))
            return r;
    }
    if (!workArea)
        return r;
    const QRect& w = *workArea;
    const int wWidth = std::min(width, w.width());
    const int wHeight = std::min(height, w.height());
    int x = std::max(left, w.left());
    if (x + wWidth > w.left() + w.width())
        x = w.left() + w.width() - wWidth;
    int y = std::max(top, w.top());
    if (y + wHeight > w.top() + w.height())
        y = w.top() + w.height() - wHeight;
    return QRect(x, y, wWidth, wHeight);
}

bool RestoreDialogRect(QWidget* dialog, SettingsTree* settings, int slot)
{
    if (!dialog || !SlotOf(slot))
        return false;
    const auto leaf = SlotLeaf(settings, slot);
    const std::optional<SettingsNode> node = leaf ? settings->Node(*leaf) : std::nullopt;
    const SettingsNode values = node.value_or(SettingsNode{});
    QList<QRect> screens;
    std::optional<QRect> workArea;
    for (QScreen* s : QGuiApplication::screens())
        screens.append(s->geometry());
    if (QScreen* primary = QGuiApplication::primaryScreen())
        workArea = primary->availableGeometry();
    const auto placed = PlaceStoredRect(values.int1, values.int2, values.int3, values.int4, screens, workArea);
    if (!placed)
        return false;
    // The stored rectangle is the outer one; geometry() excludes the frame.
    const QRect outer = dialog->frameGeometry();
    const QRect inner = dialog->geometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    dialog->setGeometry(placed->marginsRemoved(frame));
    return true;
}

AnchorLayout::AnchorLayout(QWidget* dialog)
    : QObject(dialog)
    , dialog_(dialog)
    , reference_(dialog->size())
{
    dialog->setMinimumSize(reference_);
    dialog->installEventFilter(this);
}

void AnchorLayout::AddAnchor(QWidget* control, double moveX, double moveY, double sizeX, double sizeY)
{
    if (!control)
        return;
    entries_.append({control, control->geometry(), moveX, moveY, sizeX, sizeY});
}

void AnchorLayout::ApplyAnchors(int width, int height)
{
    const int dx = width - reference_.width();
    const int dy = height - reference_.height();
    for (const Entry& e : entries_) {
        if (!e.control)
            continue;
        QRect r = e.rect;
        r.translate(MoveBy(dx, e.moveX), MoveBy(dy, e.moveY));
        r.setWidth(r.width() + TruncatedShare(dx, e.sizeX));
        r.setHeight(r.height() + TruncatedShare(dy, e.sizeY));
        e.control->setGeometry(r);
    }
}

bool AnchorLayout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == dialog_ && event->type() == QEvent::Resize && reference_.width() > 0 && reference_.height() > 0) {
        const QSize size = static_cast<QResizeEvent*>(event)->size();
        ApplyAnchors(size.width(), size.height());
    }
    return QObject::eventFilter(watched, event);
}

QIcon LoadPngIcon(int resourceId, int size)
{
    QPixmap source;
    if (!source.load(QStringLiteral(":/icons/%1.png").arg(resourceId), "PNG"))
        return {};
    // The icon shows the image's top-left size x size pixels, unscaled, blended onto a transparent square.
    QPixmap square(size, size);
    square.fill(Qt::transparent);
    QPainter painter(&square);
    painter.drawPixmap(0, 0, source, 0, 0, size, size);
    painter.end();
    return QIcon(square);
}
