#pragma once
// The card of one model of the local catalogue: name, description, data types, prices and context size, and the
// per-model query parameters kept in its `models` row (reasoning level, answer token limit, temperature, top_p,
// note). OK writes the whole row back; in choose mode OK reads "Запрос" and also makes this model the only
// chosen model of new queries.

#include "core/database.h"
#include "core/models_table.h"

#include <QDialog>

#include <string>

class AnchorLayout;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class SettingsTree;

class DlgModelParameters : public QDialog {
    Q_OBJECT
public:
    // The model whose answers are cut at 2048 tokens whatever the catalogue says.
    static constexpr const char* kShortAnswerModel = "openai/gpt-3.5-turbo-16k";

    DlgModelParameters(Database& db, SettingsTree* settings, int recordId, bool choose, QWidget* parent = nullptr);

    // The favourite flag as loaded, or as saved by OK.
    int included() const { return row_.included; }
    const ModelRow& row() const { return row_; }
    int tokenLimit() const { return limit_; }

    // "Текст, Изображение → Изображение" from the two modality columns.
    static QString DataTypesText(const std::string& inputModalities, const std::string& outputModalities);
    // "4096 токенов", "21 токен", "22 токена"; "неизвестна" for 0.
    static QString ContextText(int context);
    static QString ReasoningCaption(int level);
    static QString TokenCaption(int tokens, int limit);
    static QString TemperatureCaption(int position);
    static QString TopPCaption(int position);

    void accept() override;
    void done(int result) override;

protected:
    // The stored rectangle is placed once the window (and so its frame) exists.
    void showEvent(QShowEvent* event) override;

public:
    // Controls, named after their template roles.
    QLabel* title = nullptr;
    QCheckBox* favourite = nullptr;
    QPlainTextEdit* description = nullptr;
    QGroupBox* dataTypesBox = nullptr;
    QLabel* dataTypes = nullptr;
    QLabel* prices = nullptr;
    QGroupBox* reasoningBox = nullptr;
    QSlider* reasoning = nullptr;
    QLabel* reasoningUnsupported = nullptr;
    QLabel* contextSize = nullptr;
    QGroupBox* tokensBox = nullptr;
    QSlider* tokens = nullptr;
    QGroupBox* temperatureBox = nullptr;
    QSlider* temperature = nullptr;
    QGroupBox* topPBox = nullptr;
    QSlider* topP = nullptr;
    QPlainTextEdit* note = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

private:
    void BuildControls();
    void SetUpSliders();
    void OnFavouriteClicked();

    Database& db_;
    SettingsTree* settings_;
    int recordId_;
    bool choose_;
    bool loaded_ = false;
    ModelRow row_;
    int limit_ = 0;
    AnchorLayout* anchors_ = nullptr;
    bool closed_ = false;
    bool placed_ = false;
};
