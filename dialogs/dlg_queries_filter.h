#pragma once
// Search and filter of the query history table: text filters on the query, the answer and the model, and a
// date period, each switched on by its own check box. Reads section 3, group 1 of the settings when it opens
// and writes it back on OK; the caller then rebuilds the history page.

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>

class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class SettingsTree;

class DlgQueriesFilter : public QDialog {
    Q_OBJECT
public:
    // `now` gives the current time in seconds since 1970; empty takes the system clock.
    explicit DlgQueriesFilter(SettingsTree* settings, std::function<std::int64_t()> now = {},
                              QWidget* parent = nullptr);

    void accept() override;

    void UpdateControls();
    void UpdatePeriodText();
    void OnReset();

    const QString& queryText() const { return query_; }
    const QString& answerText() const { return answer_; }
    const QString& modelText() const { return model_; }

    QLineEdit* queryEdit = nullptr; // 1046
    QCheckBox* queryOn = nullptr; // 1047
    QLineEdit* answerEdit = nullptr; // 1045
    QCheckBox* answerOn = nullptr; // 1044
    QLineEdit* modelEdit = nullptr; // 1048
    QCheckBox* modelOn = nullptr; // 1049
    QDateTimeEdit* periodStart = nullptr; // 1051
    QCheckBox* periodStartOn = nullptr; // 1054
    QDateTimeEdit* periodEnd = nullptr; // 1052
    QCheckBox* periodEndOn = nullptr; // 1053
    QLabel* periodCaption = nullptr; // 1055
    QPushButton* resetButton = nullptr; // 1050

private:
    void OnDateChange(QDateTimeEdit* changed);

    SettingsTree* settings_;
    std::function<std::int64_t()> now_;
    QString query_;
    QString answer_;
    QString model_;
    bool quiet_ = true; // set while the dialog itself fills its controls
};
