/*
 * Edits the paper size, orientation and margins of one document kind. When HasPage holds, the
 * constructor reads width, height and the four margins from the settings of that kind; otherwise
 * it starts from A4 with fixed margins. It replaces values out of range and fills the edits. After
 * the signal connections, each change to the width or height text re-runs SyncPaperAndOrientation,
 * which chooses the paper row and the radio button from those numbers. Choosing a paper or an
 * orientation only rewrites the two edits, so the edits are the one source of the size. OK reads
 * them back through EditNumber, replaces out-of-range values and writes only when HasPage holds.
 */
#include "dialogs/screen_fit.h"
#include "dialogs/dlg_page_setup.h"

#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "dialogs/dialog_placement.h"
#include "dialogs/dialog_units.h"
#include "platform/plain_text.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>

#include <string>

using dlgunits::Place;

// Rows give the portrait width by height in millimetres. Row 0, with 0 x 0, stands for a size of
// the user's own and matches only 0 x 0; with no duplicate pairs the first match in
// SyncPaperAndOrientation is unique.
const DlgPageSetup::Paper DlgPageSetup::kPaperSizes[kPaperCount] = {
    {" User Defined", 0, 0},         {" Folio (216x330mm)", 216, 330},
    {" Letter (8.5x11')", 216, 279}, {" SemiLetter (5.5x11')", 140, 216},
    {" Legal (8.5x14')", 216, 356},  {" Executive (7.25x10.5')", 184, 267},
    {" Tabloid (11x17')", 279, 432}, {" A3 (297x420mm)", 297, 420},
    {" A4 (210x297mm)", 210, 297},   {" A5 (145x210mm)", 145, 210},
    {" B4 (250x353mm)", 250, 353},   {" B5 (176x250mm)", 176, 250},
    {" C5 (162x229mm)", 162, 229},
};

namespace {

// A sheet with a folded corner and a few text lines: upright 76 x 104, lying 108 x 78.
QPixmap SheetPicture(bool upright)
{
    const QSize size = upright ? QSize(76, 104) : QSize(108, 78);
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The sheet is inset from the pixmap, and the fold cuts a 14-pixel corner off its top right.
    const QRectF sheet(2.5, 2.5, size.width() - 6, size.height() - 6);
    const qreal fold = 14;
    QPolygonF outline;
    outline << sheet.topLeft() << QPointF(sheet.right() - fold, sheet.top())
            << QPointF(sheet.right(), sheet.top() + fold) << sheet.bottomRight() << sheet.bottomLeft();
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.setBrush(Qt::white);
    p.drawPolygon(outline);
    p.drawPolyline(QPolygonF() << QPointF(sheet.right() - fold, sheet.top())
                               << QPointF(sheet.right() - fold, sheet.top() + fold)
                               << QPointF(sheet.right(), sheet.top() + fold));
    p.setPen(QPen(QColor(170, 170, 170), 2));
    // Ruled lines start 8 below the fold and step by 8 while more than 8 above the bottom. For the
    // upright sheet (top 2.5, bottom 100.5) that gives the rows y = 24.5 .. 88.5, which is 9
    // lines.
    for (qreal y = sheet.top() + fold + 8; y < sheet.bottom() - 8; y += 8)
        p.drawLine(QPointF(sheet.left() + 8, y), QPointF(sheet.right() - 8, y));
    return pixmap;
}

} // namespace

// Surrounding spaces are ignored, but any other non-digit makes the whole text 0, e.g. " 210 "
// gives 210 and "210mm" gives 0.
int EditNumber(const QLineEdit* edit)
{
    bool ok = false;
    const int value = edit->text().trimmed().toInt(&ok);
    return ok ? value : 0;
}

DlgPageSetup::DlgPageSetup(SettingsTree* settings, int kind, QWidget* parent)
    : QDialog(parent)
    , settings_(settings)
    , kind_(kind)
{
    setWindowTitle(QStringLiteral("Параметры страницы"));
    setFixedSize(dlgunits::Size(this, 387, 136));
    FitToScreen(this);

    Place(new QGroupBox(QStringLiteral("Размер страницы"), this), 7, 7, 120, 100);
    paper = Place(new QComboBox(this), 14, 24, 106, 14);
    for (const Paper& p : kPaperSizes)
        paper->addItem(QString::fromLatin1(p.label));
    width = Place(new QLineEdit(this), 14, 50, 36, 14);
    Place(new TextLabel(QStringLiteral("x"), this), 54, 52, 8, 10);
    height = Place(new QLineEdit(this), 64, 50, 36, 14);
    Place(new TextLabel(QStringLiteral("мм"), this), 104, 52, 14, 10);

    Place(new QGroupBox(QStringLiteral("Ориентация"), this), 133, 7, 121, 100);
    portrait = Place(new QRadioButton(QStringLiteral("Книжная"), this), 140, 84, 50, 12);
    landscape = Place(new QRadioButton(QStringLiteral("Альбомная"), this), 196, 84, 55, 12);
    // The label is not placed here; ShowOrientationPicture sets its geometry from the size of the
    // pixmap.
    picture = new TextLabel(this);

    Place(new QGroupBox(QStringLiteral("Поля (мм)"), this), 260, 7, 120, 100);
    Place(new TextLabel(QStringLiteral("Верхнее"), this), 303, 18, 40, 10);
    Place(new TextLabel(QStringLiteral("Левое"), this), 266, 44, 30, 10);
    left = Place(new QLineEdit(this), 266, 55, 30, 14);
    top = Place(new QLineEdit(this), 305, 29, 30, 14);
    Place(new TextLabel(QStringLiteral("Нижнее"), this), 304, 92, 40, 10);
    bottom = Place(new QLineEdit(this), 305, 77, 30, 14);
    right = Place(new QLineEdit(this), 343, 55, 30, 14);
    Place(new TextLabel(QStringLiteral("Правое"), this), 343, 44, 34, 10);

    auto* ok = Place(new QPushButton(QStringLiteral("OK"), this), 270, 114, 53, 16);
    ok->setDefault(true);
    auto* cancel = Place(new QPushButton(QStringLiteral("Отмена"), this), 327, 114, 53, 16);
    auto* headers = Place(new QPushButton(QStringLiteral("Колонтитулы"), this), 7, 114, 60, 16);
    headers->setVisible(false);
    headers->setEnabled(false);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // These defaults are an upright A4 sheet.
    int w = 210, h = 297, mTop = 10, mBottom = 8, mLeft = 19, mRight = 19;
    if (HasPage()) {
        w = static_cast<int>(settings_->Int(pos::PageSetup(kind_, pos::kPageWidth)));
        h = static_cast<int>(settings_->Int(pos::PageSetup(kind_, pos::kPageHeight)));
        mTop = static_cast<int>(settings_->Int(pos::PageSetup(kind_, pos::kPageTop)));
        mBottom = static_cast<int>(settings_->Int(pos::PageSetup(kind_, pos::kPageBottom)));
        mLeft = static_cast<int>(settings_->Int(pos::PageSetup(kind_, pos::kPageLeft)));
        mRight = static_cast<int>(settings_->Int(pos::PageSetup(kind_, pos::kPageRight)));
    } else if (!settings_ || kind_ + 1 < 0 || kind_ + 1 >= SettingsTree::kSectionCount
               || settings_->GroupCount(kind_ + 1) < 1 || (kind_ >= 1 && kind_ <= 6)) {
        mBottom = 10;
    }

    const QIcon icon = LoadPngIcon(361, 16);
    if (!icon.isNull())
        setWindowIcon(icon);

    // Sides under 10 mm fall back to A4 and top or bottom margins under 1 to 19; for the left and
    // right margins only exactly 0 is replaced.
    if (w < 10)
        w = 210;
    if (h < 10)
        h = 297;
    if (mTop < 1)
        mTop = 19;
    if (mBottom < 1)
        mBottom = 19;
    if (mLeft == 0)
        mLeft = 19;
    if (mRight == 0)
        mRight = 19;
    // The picture is drawn first because SyncPaperAndOrientation returns before drawing it when a
    // side is 0.
    ShowOrientationPicture(true);
    SyncPaperAndOrientation(w, h);

    // The connections come after the first sync, so the setText calls below fire OnSizeChange
    // again. After the width is set the height edit is still empty, so Sync(210, 0) shows row 0;
    // the height then completes the A4 match.
    connect(width, &QLineEdit::textChanged, this, &DlgPageSetup::OnSizeChange);
    connect(height, &QLineEdit::textChanged, this, &DlgPageSetup::OnSizeChange);
    connect(paper, &QComboBox::activated, this, &DlgPageSetup::OnPaperSelected);
    connect(portrait, &QRadioButton::clicked, this, &DlgPageSetup::OnPortrait);
    connect(landscape, &QRadioButton::clicked, this, &DlgPageSetup::OnLandscape);

    width->setText(QString::number(w));
    height->setText(QString::number(h));
    top->setText(QString::number(mTop));
    left->setText(QString::number(mLeft));
    bottom->setText(QString::number(mBottom));
    right->setText(QString::number(mRight));
}

bool DlgPageSetup::HasPage() const
{
    // Only kinds 1..6 whose section kind + 1 has at least one group read or store a page.
    return settings_ && kind_ >= 1 && kind_ <= 6 && settings_->GroupCount(kind_ + 1) >= 1;
}

void DlgPageSetup::SyncPaperAndOrientation(int w, int h)
{
    // An exact match is searched first and then the same sheet turned, e.g. 297 x 210 finds no
    // exact row but matches A4 turned. When neither search matches, row 0 is selected.
    int row = -1;
    for (int i = 0; i < kPaperCount && row < 0; ++i) {
        if (kPaperSizes[i].width == w && kPaperSizes[i].height == h)
            row = i;
    }
    for (int i = 0; i < kPaperCount && row < 0; ++i) {
        if (kPaperSizes[i].height == w && kPaperSizes[i].width == h)
            row = i;
    }
    paper->setCurrentIndex(row < 0 ? 0 : row);
    // When a side is 0 the orientation and picture stay as they were.
    if (w == 0 || h == 0)
        return;
    // A square sheet counts as landscape.
    const bool upright = w < h;
    (upright ? portrait : landscape)->setChecked(true);
    ShowOrientationPicture(upright);
}

void DlgPageSetup::ShowOrientationPicture(bool upright)
{
    const QPixmap pixmap = SheetPicture(upright);
    // Centred in the orientation box, above the two buttons.
    const QRect box = dlgunits::Rect(this, 133, 7, 121, 100);
    // The picture is centred horizontally in the orientation box. The upright sheet sits higher
    // because it is taller.
    const int x = box.center().x() - pixmap.width() / 2;
    const int y = box.top() + (upright ? 16 : 30);
    picture->setGeometry(x, y, pixmap.width(), pixmap.height());
    picture->setPixmap(pixmap);
}

void DlgPageSetup::OnPortrait()
{
    portrait->setChecked(true);
    ShowOrientationPicture(true);
    const int w = EditNumber(width);
    const int h = EditNumber(height);
    // Only a sheet wider than tall is swapped. Each setText fires OnSizeChange, so the paper row
    // is matched again after the swap.
    if (h < w) {
        width->setText(QString::number(h));
        height->setText(QString::number(w));
    }
}

void DlgPageSetup::OnLandscape()
{
    // landscape mirrors OnPortrait: only a sheet taller than wide is swapped.
    landscape->setChecked(true);
    ShowOrientationPicture(false);
    const int w = EditNumber(width);
    const int h = EditNumber(height);
    if (w < h) {
        width->setText(QString::number(h));
        height->setText(QString::number(w));
    }
}

void DlgPageSetup::OnSizeChange() { SyncPaperAndOrientation(EditNumber(width), EditNumber(height)); }

// Row 0 changes nothing. For other rows the orientation comes from the stored page, or upright
// without one, not from the radio buttons. For example, with a stored 297 x 210, choosing A4
// writes width 297 and height 210.
void DlgPageSetup::OnPaperSelected(int row)
{
    if (row < 1 || row >= kPaperCount)
        return;
    std::int64_t storedW = 210, storedH = 297;
    if (HasPage()) {
        storedW = settings_->Int(pos::PageSetup(kind_, pos::kPageWidth), 210);
        storedH = settings_->Int(pos::PageSetup(kind_, pos::kPageHeight), 297);
    }
    const Paper& p = kPaperSizes[row];
    const bool upright = storedW < storedH;
    // Each setText fires a sync on the way. From 210 x 297, choosing A5 first gives Sync(145,
    // 297), which shows row 0; the height then gives Sync(145, 210), which reaches A5.
    width->setText(QString::number(upright ? p.width : p.height));
    height->setText(QString::number(upright ? p.height : p.width));
    (upright ? portrait : landscape)->setChecked(true);
    ShowOrientationPicture(upright);
}

void DlgPageSetup::accept()
{
    int w = EditNumber(width), h = EditNumber(height);
    int mTop = EditNumber(top), mLeft = EditNumber(left), mBottom = EditNumber(bottom), mRight = EditNumber(right);
    // On OK any margin below 1 becomes 19, and sides below 10 fall back to A4, e.g. a width of 5
    // is stored as 210.
    for (int* margin : {&mTop, &mLeft, &mBottom, &mRight}) {
        if (*margin < 1)
            *margin = 19;
    }
    if (h < 10)
        h = 297;
    if (w < 10)
        w = 210;
    // Kinds without a page still close with accept, but nothing is stored.
    if (HasPage()) {
        settings_->SetInt(pos::PageSetup(kind_, pos::kPageWidth), w);
        settings_->SetInt(pos::PageSetup(kind_, pos::kPageHeight), h);
        settings_->SetInt(pos::PageSetup(kind_, pos::kPageTop), mTop);
        settings_->SetInt(pos::PageSetup(kind_, pos::kPageLeft), mLeft);
        settings_->SetInt(pos::PageSetup(kind_, pos::kPageBottom), mBottom);
        settings_->SetInt(pos::PageSetup(kind_, pos::kPageRight), mRight);
    }
    QDialog::accept();
}
