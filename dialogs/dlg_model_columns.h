#pragma once
// Setup of the model catalogue table: primary and secondary sort, grouping, visible columns, and a switch that
// makes every model of the catalogue a favourite or none. Reads section 5 of the settings when it opens and
// writes it back on OK; the caller then rebuilds the models page.

#include <QDialog>

class Database;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class SettingsTree;

class DlgModelColumns : public QDialog {
    Q_OBJECT
public:
    DlgModelColumns(SettingsTree* settings, Database& db, QWidget* parent = nullptr);

    void accept() override;

    // Rows of the sort lists, in the order the lists show them (their stored values).
    static QStringList PrimaryKeyCaptions();
    static QStringList SecondaryKeyCaptions();

    QComboBox* primaryKey = nullptr;
    QComboBox* secondaryKey = nullptr;
    QButtonGroup* primaryDirection = nullptr; // ids 1001, 1002
    QButtonGroup* secondaryDirection = nullptr; // ids 1008, 1009
    QButtonGroup* selection = nullptr; // ids 1045 manual, 1046 include all, 1047 exclude all
    QButtonGroup* grouping = nullptr; // ids 1036 to 1039
    // Provider, description, date, context, maximum output, price (G1.P0 to G1.P5).
    QCheckBox* columns[6] = {};

private:
    SettingsTree* settings_;
    Database& db_;
};
