#pragma once
// A push button drawn by the program, with optional looks: a hyperlink (underlined dark blue text, hand cursor,
// no frame), flat, a frame only while the mouse is over it, a bitmap with a transparent colour, a small menu
// arrow or a split drop-down part, and check or radio behaviour in named groups.

#include <QColor>
#include <QPixmap>
#include <QPushButton>
#include <QString>

class FooButton : public QPushButton {
    Q_OBJECT
public:
    explicit FooButton(QWidget* parent = nullptr);
    FooButton(const QString& text, QWidget* parent = nullptr);
    ~FooButton() override;

    // Types 7 and 8 are checkable; 1, 3 and 5 may draw the default-button frame.
    void SetType(int type);
    int Type() const { return type_; }
    // Non-zero draws a dotted focus rectangle; 2 also enables the default-button frame.
    void SetFocusStyle(int style);
    void SetBitmap(const QPixmap& bitmap);
    void SetCentred(bool centred);
    void SetMultiLine(bool multiLine);
    void SetTextShown(bool shown);
    void SetMenuArrow(bool on);
    void SetDropDown(bool on);
    void SetFlatLook(bool on);
    void SetHotTrack(bool on);
    void SetHyperlink(bool on);
    void SetTransparentColour(const QColor& colour);
    // Puts the button into the named group of its window's buttons (an empty name takes it out of its group).
    void SetGroupName(const QString& name);
    QString GroupName() const { return group_; }
    // Whether a default-push style was given (the dialog's default button).
    void SetDefaultFlag(bool on);

    // Types 7 and 8 only; a checked button of a group unchecks the other checked buttons of the group.
    void SetChecked(bool checked);
    bool IsChecked() const { return checked_; }
    bool IsHot() const { return hot_; }
    bool DropDownPressed() const { return dropDownPressed_; }
    bool IsHyperlink() const { return hyperlink_; }

    // The text as drawn into the given width (cut with an ellipsis when it does not fit a single line).
    QString ShownText(int width) const;

    static constexpr QRgb kHyperlinkColour = 0xFF0000E0; // red 0, green 0, blue 224

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The steps of paintEvent, in order; what they share is in Paint.
    struct Paint;
    void PushFrame(Paint& p, const QRect& r, bool checked, bool pushed);
    void PaintFrame(Paint& p);
    int PaintBitmap(Paint& p); // the left edge of the text
    void PaintArrow(Paint& p);
    int PaintText(Paint& p, int textLeft); // the right edge of the text
    void PaintFocusAndDefault(Paint& p, int textLeft, int textRight);
    void Init();

    int type_ = 1;
    int focusStyle_ = 0;
    bool hot_ = false;
    QPixmap bitmap_;
    bool centred_ = true;
    bool multiLine_ = false;
    bool checked_ = false;
    bool textShown_ = true;
    bool menuArrow_ = false;
    bool dropDown_ = false;
    bool dropDownPressed_ = false;
    bool flat_ = false;
    bool hotTrack_ = false;
    bool hyperlink_ = false;
    QColor transparent_ = QColor(0xFF, 0x00, 0xFF);
    bool defaultFlag_ = false;
    QString group_;
};
