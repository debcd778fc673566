#pragma once
// Shared services of the resizable dialogs: the remembered window rectangle (slots 1 to 7 of section 1 of the
// settings store), the anchor rule by which controls move and stretch, and the dialogs' PNG icons.

#include "dialogs/screen_fit.h"

#include <QIcon>
#include <QList>
#include <QObject>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <optional>
#include <utility>

class QWidget;
class SettingsTree;

// The dialog's outer rectangle: its window with the window manager's frame (the restored one when minimised).
QRect DialogOuterRect(const QWidget* dialog);
// Places the dialog so that its outer rectangle is `outer`, now or, when the window manager has not framed the
// window yet, again as soon as it has.
void ShowAtOuterRect(QWidget* dialog, const QRect& outer);

// Stores the dialog's outer rectangle (its normal rectangle when minimised) into the slot.
void SaveDialogRect(const QWidget* dialog, SettingsTree* settings, int slot);
// Moves the dialog to the slot's rectangle; false (the dialog stays where it is) when the stored values are
// missing or out of range.
bool RestoreDialogRect(QWidget* dialog, SettingsTree* settings, int slot);

// The rectangle a stored one is shown at: nullopt when the values are out of range; otherwise fitted into the
// available area (`areas`, one per screen) it overlaps most, or into `workArea` when it lies on none, so that a
// rectangle stored at another scale or on another monitor set-up comes back whole on the screen. Without either
// it stays as stored.
std::optional<QRect> PlaceStoredRect(int left, int top, int width, int height, const QList<QRect>& areas,
                                     std::optional<QRect> workArea);
// The available area of each screen now.
QList<QRect> AvailableScreenAreas();

// A mark of a set-up of screens (each screen's rectangle in the program's pixels and its scale), stored beside a
// remembered rectangle: never 0, so that 0 stands for a rectangle stored without one.
std::int64_t ScreenSetupMark(const QList<std::pair<QRect, qreal>>& screens);
// The mark of the screens now.
std::int64_t CurrentScreenSetupMark();

// The rectangle a stored one is shown at for a dialog with an owner window: when the screens changed since it was
// stored (sameScreens false) or it does not lie whole on a screen now, its size, fitted, centred over the owner
// on the owner's screen (areas: one per screen); otherwise as PlaceStoredRect. Nullopt as PlaceStoredRect.
std::optional<QRect> PlaceStoredRectOverOwner(const QRect& stored, bool sameScreens, const QRect& owner,
                                              const QList<QRect>& areas, std::optional<QRect> workArea);

// Moves and stretches controls with the dialog by ratios of the size change: a move ratio above 0.5 moves by the
// whole change, one up to 0.5 by that share of it; size ratios stretch likewise. Every pass starts from the
// geometry at set-up, so repeated resizing accumulates no error. The set-up size is also the minimum size.
class AnchorLayout : public QObject {
public:
    // Takes the dialog's current size as reference and minimum and follows its resizes.
    explicit AnchorLayout(QWidget* dialog);
    void AddAnchor(QWidget* control, double moveX, double moveY, double sizeX, double sizeY);
    void ApplyAnchors(int width, int height);
    QSize ReferenceSize() const { return reference_; }
    // The least width the controls can follow: no stretching control loses more than half its width or any of
    // the width its text needs.
    int LeastWidth() const;
    // From now on the controls follow the size of `content` (the scrolling area a dialog larger than the screen
    // shows them in) grown by `below` (the room the dialog keeps under it) instead of the dialog's; controls left
    // outside it (its button row, laid out below) are no longer moved.
    void Follow(QWidget* content, QSize below = QSize(0, 0));

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QPointer<QWidget> control;
        QRect rect;
        double moveX, moveY, sizeX, sizeY;
    };
    QWidget* dialog_;
    QSize reference_;
    QSize below_{0, 0};
    QList<Entry> entries_;
};

// A PNG of the program's resources (":/icons/<id>.png") as an icon of size x size, or a null icon.
QIcon LoadPngIcon(int resourceId, int size);
