#include "dialogs/dialog_placement.h"

#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "dialogs/screen_fit.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <string>

namespace {

// The group of section 1 that holds the slot's leaf, and the pairs that group must have.
struct Slot {
    int group;
    int pairsNeeded;
};

std::optional<Slot> SlotOf(int slot)
{
    static const Slot kSlots[] = {{0, 12}, {1, 6}, {3, 8}, {1, 6}, {1, 6}, {1, 6}, {3, 8}};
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
    return std::string(pos::kDialogRects[static_cast<std::size_t>(slot - 1)]);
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

// The frame the window manager put around the last window it decorated: the best guess for a window that is
// not decorated yet.
QMargins& LastKnownFrame()
{
    static QMargins margins;
    return margins;
}

// The frame of a shown window; null while the window manager has not framed it (or when there is none).
QMargins LiveFrame(const QWidget* dialog)
{
    const QWindow* window = dialog->windowHandle();
    const QMargins margins = window && dialog->isVisible() ? window->frameMargins() : QMargins();
    if (!margins.isNull())
        LastKnownFrame() = margins;
    return margins;
}

// The screen's available area in the program's pixels, less the last one at a scale that is not whole: such an
// area's edge falls inside a screen pixel, and a window up to it would be rounded one pixel past the edge.
QRect WholePixelArea(const QScreen* screen)
{
    QRect area = screen->availableGeometry();
    const qreal ratio = screen->devicePixelRatio();
    if (ratio != static_cast<int>(ratio))
        area.adjust(0, 0, -1, -1);
    return area;
}

void ApplyOuterRect(QWidget* dialog, const QRect& outer, const QMargins& frame)
{
    // The window's own rectangle inside the frame: placing that does not depend on how the window manager reads a
    // position that includes the frame.
    QSize size = outer.size().shrunkBy(frame).expandedTo(dialog->minimumSize());
    QPoint place = outer.topLeft();
    if (const QScreen* screen = dialog->screen()) {
        // A minimum larger than the stored size must not push the window off its screen.
        const QRect onScreen = FitIntoArea(QRect(place, size.grownBy(frame)), WholePixelArea(screen));
        place = onScreen.topLeft();
        size = onScreen.size().shrunkBy(frame).expandedTo(dialog->minimumSize());
    }
    dialog->setGeometry(QRect(place + QPoint(frame.left(), frame.top()), size));
}

// Follows a remembering dialog: the frame the window manager gave it (still known once it is hidden, when its
// rectangle is saved), and the outer rectangle it is to be shown at. The frame is known only once the window is
// shown and framed, so until then the last frame seen stands in, and the rectangle is applied again as soon as
// the real one is known.
class PlacementTracker : public QObject {
public:
    explicit PlacementTracker(QWidget* dialog)
        : QObject(dialog)
        , dialog_(dialog)
    {
        dialog->installEventFilter(this);
    }

    static PlacementTracker* Of(const QWidget* dialog)
    {
        for (QObject* child : dialog->children()) {
            if (auto* tracker = dynamic_cast<PlacementTracker*>(child))
                return tracker;
        }
        return nullptr;
    }

    void Place(const QRect& outer)
    {
        const QMargins frame = LiveFrame(dialog_);
        if (!frame.isNull()) {
            frame_ = frame;
            pending_.reset();
            ApplyOuterRect(dialog_, outer, frame);
            return;
        }
        pending_ = outer;
        ApplyOuterRect(dialog_, outer, LastKnownFrame());
    }

    const std::optional<QRect>& Pending() const { return pending_; }
    const QMargins& Frame() const { return frame_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != dialog_)
            return false;
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Expose:
        case QEvent::UpdateRequest:
        case QEvent::WindowActivate: {
            const QMargins frame = LiveFrame(dialog_);
            if (frame.isNull())
                break; // not framed yet, or never will be: the estimate holds
            frame_ = frame;
            if (pending_) {
                // The window manager may still answer an earlier request with another size or place: for a
                // moment after the frame is known the rectangle is held.
                if (!held_.isValid())
                    held_.start();
                if (held_.elapsed() > 1000) {
                    pending_.reset(); // from now on the user places it
                    break;
                }
                if (dialog_->geometry().marginsAdded(frame) != *pending_)
                    ApplyOuterRect(dialog_, *pending_, frame);
            }
            break;
        }
        default: break;
        }
        return false;
    }

private:
    QWidget* dialog_;
    QMargins frame_;
    std::optional<QRect> pending_;
    QElapsedTimer held_;
};

PlacementTracker* TrackerOf(QWidget* dialog)
{
    if (PlacementTracker* tracker = PlacementTracker::Of(dialog))
        return tracker;
    return new PlacementTracker(dialog);
}

} // namespace

QRect DialogOuterRect(const QWidget* dialog)
{
    if (!dialog)
        return {};
    const PlacementTracker* tracker = PlacementTracker::Of(dialog);
    if (tracker && tracker->Pending())
        return *tracker->Pending(); // not framed yet: it is where it is being put
    QMargins frame = LiveFrame(dialog);
    if (frame.isNull() && tracker)
        frame = tracker->Frame(); // hidden by now
    // normalGeometry() is the restored rectangle of a minimised window.
    QRect inner = dialog->geometry();
    if (dialog->isMinimized() && dialog->normalGeometry().isValid())
        inner = dialog->normalGeometry();
    return inner.marginsAdded(frame);
}

void SaveDialogRect(const QWidget* dialog, SettingsTree* settings, int slot)
{
    const auto leaf = SlotLeaf(settings, slot);
    // A window cut to a small screen (or a large scale) would come back cut where it fits whole.
    if (!dialog || !leaf || IsCutToScreen(dialog))
        return;
    const QRect r = DialogOuterRect(dialog);
    const std::int64_t screens = CurrentScreenSetupMark();
    settings->UpdateNode(*leaf, [&](SettingsNode& n) {
        n.int1 = r.left();
        n.int2 = r.top();
        n.int3 = r.width();
        n.int4 = r.height();
        n.long1 = screens;
    });
}

std::int64_t ScreenSetupMark(const QList<std::pair<QRect, qreal>>& screens)
{
    // FNV-1a over the numbers: the same set-up gives the same mark in every run.
    std::uint64_t hash = 14695981039346656037ULL;
    const auto add = [&hash](std::int64_t value) {
        for (int i = 0; i < 8; ++i) {
            hash ^= static_cast<std::uint64_t>(value >> (8 * i)) & 0xffU;
            hash *= 1099511628211ULL;
        }
    };
    for (const auto& [rect, ratio] : screens) {
        add(rect.x());
        add(rect.y());
        add(rect.width());
        add(rect.height());
        add(qRound64(ratio * 1000));
    }
    const auto mark = static_cast<std::int64_t>(hash & 0x7fffffffffffffffULL);
    return mark == 0 ? 1 : mark;
}

std::int64_t CurrentScreenSetupMark()
{
    QList<std::pair<QRect, qreal>> screens;
    for (QScreen* s : QGuiApplication::screens())
        screens.append({s->geometry(), s->devicePixelRatio()});
    return ScreenSetupMark(screens);
}

std::optional<QRect> PlaceStoredRectOverOwner(const QRect& stored, bool sameScreens, const QRect& owner,
                                              const QList<QRect>& areas, std::optional<QRect> workArea)
{
    const auto placed = PlaceStoredRect(stored.left(), stored.top(), stored.width(), stored.height(), areas, workArea);
    if (!placed)
        return placed;
    const bool whole = std::any_of(areas.begin(), areas.end(), [&](const QRect& a) { return a.contains(stored); });
    if ((sameScreens && whole) || !owner.isValid())
        return placed;
    std::optional<QRect> home = workArea;
    for (const QRect& area : areas) {
        if (area.contains(owner.center()))
            home = area;
    }
    if (!home)
        return placed;
    QRect over(QPoint(0, 0), stored.size().boundedTo(home->size()));
    over.moveCenter(owner.center());
    return FitIntoArea(over, *home);
}

std::optional<QRect> PlaceStoredRect(int left, int top, int width, int height, const QList<QRect>& areas,
                                     std::optional<QRect> workArea)
{
    if (width <= 0 || width > 20000 || height <= 0 || height > 20000 || left < -20000 || left > 20000 || top < -20000
        || top > 20000)
        return std::nullopt;
    const QRect r(left, top, width, height);
    std::optional<QRect> home;
    long long overlap = 0;
    for (const QRect& area : areas) {
        const QRect common = area.intersected(r);
        const long long shared = common.isValid() ? 1LL * common.width() * common.height() : 0;
        if (shared > overlap) {
            overlap = shared;
            home = area;
        }
    }
    if (!home)
        home = workArea;
    return home ? FitIntoArea(r, *home) : r;
}

QList<QRect> AvailableScreenAreas()
{
    QList<QRect> areas;
    for (QScreen* s : QGuiApplication::screens())
        areas.append(s->availableGeometry());
    return areas;
}

bool RestoreDialogRect(QWidget* dialog, SettingsTree* settings, int slot)
{
    if (!dialog || !SlotOf(slot))
        return false;
    TrackerOf(dialog); // from now on its frame is known when it is saved
    const auto leaf = SlotLeaf(settings, slot);
    const std::optional<SettingsNode> node = leaf ? settings->Node(*leaf) : std::nullopt;
    const SettingsNode values = node.value_or(SettingsNode{});
    std::optional<QRect> workArea;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        workArea = primary->availableGeometry();
    // A rectangle from other screens or another scale belongs over the window the dialog is opened from.
    const QWidget* owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    const bool sameScreens = values.long1 == 0 || values.long1 == CurrentScreenSetupMark();
    const QList<QRect> areas = AvailableScreenAreas();
    const auto placed
        = PlaceStoredRectOverOwner(QRect(values.int1, values.int2, values.int3, values.int4), sameScreens,
                                   owner && owner->isVisible() ? owner->frameGeometry() : QRect(), areas, workArea);
    if (!placed)
        return false;
    ShowAtOuterRect(dialog, *placed);
    return true;
}

void ShowAtOuterRect(QWidget* dialog, const QRect& outer)
{
    if (dialog)
        TrackerOf(dialog)->Place(outer);
}

AnchorLayout::AnchorLayout(QWidget* dialog)
    : QObject(dialog)
    , dialog_(dialog)
    , reference_(dialog->size())
{
    dialog->setMinimumSize(reference_);
    dialog->installEventFilter(this);
    FitToScreen(
        dialog, [this](QWidget* content, QSize below) { Follow(content, below); }, [this] { return LeastWidth(); });
}

int AnchorLayout::LeastWidth() const
{
    int shrink = -1;
    for (const Entry& e : entries_) {
        if (e.control && e.sizeX > 0) {
            // Half its width at most, and never below what its text needs.
            const int room
                = std::min(e.rect.width() / 2, std::max(e.rect.width() - e.control->minimumSizeHint().width(), 0));
            const int share = static_cast<int>(room / e.sizeX);
            shrink = shrink < 0 ? share : std::min(shrink, share);
        }
    }
    return reference_.width() - std::max(shrink, 0);
}

void AnchorLayout::Follow(QWidget* content, QSize below)
{
    if (!content || content == dialog_)
        return;
    entries_.removeIf([content](const Entry& e) { return e.control && !content->isAncestorOf(e.control); });
    dialog_->removeEventFilter(this);
    dialog_ = content;
    below_ = below;
    content->installEventFilter(this);
    ApplyAnchors(content->width() + below.width(), content->height() + below.height());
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
        const QSize size = static_cast<QResizeEvent*>(event)->size() + below_;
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
