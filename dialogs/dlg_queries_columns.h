#pragma once
// Setup of the query history table: primary and secondary sort, grouping and the optional columns. Reads
// section 3 of the settings when it opens and writes it back on OK; the caller then rebuilds the history page.

#include "core/settings_views.h"

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QRadioButton;
class SettingsTree;

class DlgQueriesColumns : public QDialog {
    Q_OBJECT
public:
    explicit DlgQueriesColumns(SettingsTree* settings, QWidget* parent = nullptr);

    void accept() override;

    static QStringList PrimaryKeyCaptions();
    static QStringList SecondaryKeyCaptions();

    QComboBox* primaryKey = nullptr;
    QComboBox* secondaryKey = nullptr;
    QButtonGroup* primaryDirection = nullptr; // ids 1001, 1002
    QButtonGroup* secondaryDirection = nullptr; // ids 1008, 1009
    QButtonGroup* grouping = nullptr; // ids 1036 to 1039; 1039 "by model" is hidden
    QRadioButton* byModel = nullptr;
    // Query text, tokens, model, chat name (word1 of G1.P1 to G1.P4) and the answer cell (G1.P4 word2).
    QCheckBox* columns[5] = {};

private:
    SettingsTree* settings_;
};
