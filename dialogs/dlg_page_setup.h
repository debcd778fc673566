#pragma once
// Paper size, orientation and margins of the pages of one document kind. The pages of kinds 1 to 6 are drawn as
// a sheet of that size (section kind + 1, group 0 of the settings); OK writes there and the caller rebuilds its
// page. Kind 0 and unknown kinds open with the defaults and store nothing.

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class SettingsTree;

class DlgPageSetup : public QDialog {
    Q_OBJECT
public:
    struct Paper {
        const char* label;
        int width;
        int height;
    };
    static constexpr int kPaperCount = 13;
    static const Paper kPaperSizes[kPaperCount];

    DlgPageSetup(SettingsTree* settings, int kind, QWidget* parent = nullptr);

    void accept() override;

    QComboBox* paper = nullptr;
    QLineEdit* width = nullptr;
    QLineEdit* height = nullptr;
    QRadioButton* portrait = nullptr;
    QRadioButton* landscape = nullptr;
    QLabel* picture = nullptr;
    QLineEdit* top = nullptr;
    QLineEdit* left = nullptr;
    QLineEdit* bottom = nullptr;
    QLineEdit* right = nullptr;

    // Selects the paper row of the size (or of the same sheet turned, else " User Defined") and, when both
    // sides are known, the orientation.
    void SyncPaperAndOrientation(int w, int h);

private:
    bool HasPage() const;
    void ShowOrientationPicture(bool upright);
    void OnPortrait();
    void OnLandscape();
    void OnSizeChange();
    void OnPaperSelected(int row);

    SettingsTree* settings_;
    int kind_;
};

// An edit's text as a signed integer; text that is no number reads as 0.
int EditNumber(const QLineEdit* edit);
