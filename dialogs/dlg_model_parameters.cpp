/*
 * Shows the card of one catalogue model and edits the query parameters kept in its row. The
 * constructor builds the controls at dialog-unit rectangles, registers them with AnchorLayout,
 * reads the row by record id into row_ and fills the texts. SetUpSliders then binds four sliders
 * so that each move writes into row_ and refreshes its group title. row_ is the one shared state:
 * accept writes it to the database only when the read succeeded, and in choose mode it also stores
 * the model id in the settings. The window rectangle is restored from kRectSlot on the first show
 * and saved there once when the dialog closes.
 */
#include "dialogs/dlg_model_parameters.h"

#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/settings_views.h"
#include "core/text_utils.h"
#include "dialogs/dialog_placement.h"
#include "dialogs/dialog_units.h"
#include "platform/plain_text.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>

#include <cmath>
#include <cstdio>

namespace {

// The slot is shared by the restore in showEvent and the save in done, so both always use this
// same number.
constexpr int kRectSlot = 7;

// The group boxes are frames drawn under the controls, not their parents: every control is created
// with the dialog as parent and placed on its own rectangle.
QGroupBox* MakeGroup(QWidget* parent, const QString& title, bool flat, int x, int y, int w, int h)
{
    auto* box = dlgunits::Place(new QGroupBox(title, parent), x, y, w, h);
    box->setFlat(flat);
    return box;
}

QSlider* MakeSlider(QWidget* parent, int x, int y, int w, int h)
{
    auto* slider = dlgunits::Place(new QSlider(Qt::Horizontal, parent), x, y, w, h);
    slider->setTickPosition(QSlider::NoTicks);
    return slider;
}

// The note and the description show the same face and colour, at different sizes.
void SetTextFormat(QPlainTextEdit* edit, int points)
{
    QFont font(QStringLiteral("Segoe UI"), points);
    font.setBold(false);
    edit->setFont(font);
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Text, QColor(64, 64, 64));
    edit->setPalette(palette);
}

// Fixed-point text with exactly the given number of decimals, e.g. Fixed(0.5, 2) gives "0.50" and
// Fixed(0.0000015, 7) gives "0.0000015".
QString Fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

} // namespace

DlgModelParameters::DlgModelParameters(Database& db, SettingsTree* settings, int recordId, bool choose, QWidget* parent)
    : QDialog(parent)
    , db_(db)
    , settings_(settings)
    , recordId_(recordId)
    , choose_(choose)
{
    setWindowTitle(QStringLiteral("Параметры модели ИИ"));
    setSizeGripEnabled(true);
    const QIcon icon = LoadPngIcon(367, 16);
    if (!icon.isNull())
        setWindowIcon(icon);
    // This is the template size in dialog units; showEvent may replace it with the stored
    // rectangle.
    resize(dlgunits::Size(this, 345, 334));
    BuildControls();

    anchors_ = new AnchorLayout(this);
    // Three group boxes have no member pointer and are found by the object names set in
    // BuildControls; renaming one there makes findChild return null here.
    struct A {
        QWidget* w;
        double mx, my, sx, sy;
    } const anchors[] = {
        {favourite, 1, 0, 0, 0},
        {title, 0, 0, 1, 0},
        {okButton, 1, 1, 0, 0},
        {cancelButton, 1, 1, 0, 0},
        {description, 0, 0, 1, 1},
        {findChild<QGroupBox*>("notes"), 0, 1, 1, 0},
        {note, 0, 1, 1, 0},
        {dataTypesBox, 0, 1, 0.5, 0},
        {dataTypes, 0, 1, 0.5, 0},
        {reasoningBox, 0, 1, 0.5, 0},
        {reasoning, 0, 1, 0.5, 0},
        {reasoningUnsupported, 0, 1, 0.5, 0},
        {findChild<QGroupBox*>("prices"), 0.5, 1, 0.5, 0},
        {prices, 0.5, 1, 0.5, 0},
        {findChild<QGroupBox*>("context"), 0.5, 1, 0.5, 0},
        {contextSize, 0.5, 1, 0.5, 0},
        {tokensBox, 0, 1, 1, 0},
        {tokens, 0, 1, 1, 0},
        {temperatureBox, 0, 1, 0.5, 0},
        {temperature, 0, 1, 0.5, 0},
        {topPBox, 0.5, 1, 0.5, 0},
        {topP, 0.5, 1, 0.5, 0},
    };
    for (const A& a : anchors)
        anchors_->AddAnchor(a.w, a.mx, a.my, a.sx, a.sy);

    if (choose_)
        okButton->setText(QStringLiteral("Запрос"));

    // Reading into a temporary means a failed read leaves row_ at its default values and loaded_
    // false, which accept checks before it writes anything.
    ModelRow read;
    if (getModelRecord(db_, recordId_, read)) {
        row_ = read;
        loaded_ = true;
    }

    favourite->setChecked(row_.included == 1);
    // setChecked does not emit clicked, so the caption is set by hand once.
    OnFavouriteClicked();

    const QString name = Utf8ToUtf16(row_.name);
    const QString prename = Utf8ToUtf16(row_.prename);
    // The title is the name alone when there is no prename, otherwise prename and name joined by a
    // colon.
    title->setText(prename.isEmpty() ? SetApart(name).Text() : Sentence(u"%1: %2", SetApart(prename), SetApart(name)));
    QFont titleFont(QStringLiteral("Calibri"));
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);

    SetTextFormat(description, 10);
    description->setPlainText(Utf8ToUtf16(row_.description_ru));
    SetTextFormat(note, 8);
    note->setPlainText(Utf8ToUtf16(row_.comment));

    dataTypesBox->setTitle(QStringLiteral("Типы данных, запрос → ответ"));
    dataTypes->setText(DataTypesText(row_.input_modalities, row_.output_modalities));
    // Prices per token are shown with seven decimals, because the amounts are fractions of a
    // rouble, e.g. 0.0000015.
    prices->setText(Fixed(row_.input_price, 7) + QStringLiteral(" → ") + Fixed(row_.output_price, 7));
    contextSize->setText(ContextText(row_.context));

    // This runs last because the sliders read the values of row_ filled in above.
    SetUpSliders();
}

void DlgModelParameters::BuildControls()
{
    using dlgunits::Place;
    title = Place(new TextLabel(QStringLiteral("Название модели"), this), 10, 5, 260, 10);
    Place(new TextLabel(this), 207, 5, 8, 11)->setAlignment(Qt::AlignRight);
    favourite = Place(new QCheckBox(QStringLiteral("В Избранное"), this), 275, 3, 60, 14);
    favourite->setVisible(false);
    favourite->setEnabled(false);
    connect(favourite, &QCheckBox::clicked, this, &DlgModelParameters::OnFavouriteClicked);

    description = Place(new QPlainTextEdit(this), 9, 21, 324, 94);
    description->setReadOnly(true);
    description->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    dataTypesBox = MakeGroup(this, QStringLiteral("Типы данных, запрос -> ответ"), false, 9, 123, 224, 28);
    dataTypes = Place(new TextLabel(QStringLiteral("Текст -> Текст"), this), 15, 135, 215, 13);
    MakeGroup(this, QStringLiteral("Цена за 1 токен, руб."), false, 238, 123, 96, 28)->setObjectName("prices");
    prices = Place(new TextLabel(QStringLiteral("бесплатно"), this), 243, 135, 87, 10);

    reasoningBox = MakeGroup(this, QStringLiteral("Рассуждения"), true, 9, 156, 224, 29);
    reasoning = MakeSlider(this, 10, 168, 220, 10);
    reasoningUnsupported = Place(new TextLabel(QStringLiteral("не поддерживаются"), this), 14, 168, 83, 10);
    reasoningUnsupported->setVisible(false);
    MakeGroup(this, QStringLiteral("Eмкость"), false, 238, 156, 96, 29)->setObjectName("context");
    contextSize = Place(new TextLabel(QStringLiteral("неизвестно"), this), 243, 168, 87, 10);

    tokensBox = MakeGroup(this, QStringLiteral("Значение"), true, 9, 189, 325, 29);
    tokens = MakeSlider(this, 10, 201, 321, 10);
    temperatureBox = MakeGroup(this, QStringLiteral("Значение"), true, 9, 223, 158, 29);
    temperature = MakeSlider(this, 10, 235, 154, 10);
    topPBox = MakeGroup(this, QStringLiteral("Значение"), true, 172, 223, 162, 29);
    topP = MakeSlider(this, 172, 235, 161, 10);

    MakeGroup(this, QStringLiteral("Заметки"), false, 9, 258, 325, 38)->setObjectName("notes");
    note = Place(new QPlainTextEdit(this), 10, 267, 323, 28);

    okButton = Place(new QPushButton(QStringLiteral("OK"), this), 224, 306, 54, 18);
    okButton->setDefault(true);
    cancelButton = Place(new QPushButton(QStringLiteral("Отмена"), this), 281, 306, 54, 18);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void DlgModelParameters::SetUpSliders()
{
    // Any entry of supported_parameters containing "reasoning" enables the slider; otherwise the
    // slider is hidden and the "not supported" label is shown in its place.
    if (row_.supported_parameters.find("reasoning") != std::string::npos) {
        reasoning->setRange(0, 5);
        // setValue runs before connect, so the initial value does not go through the lambda, and
        // the title is set directly.
        reasoning->setValue(row_.level_reasoning);
        reasoning->setTickInterval(1);
        reasoning->setPageStep(1);
        reasoningBox->setTitle(ReasoningCaption(row_.level_reasoning));
        connect(reasoning, &QSlider::valueChanged, this, [this](int value) {
            row_.level_reasoning = value;
            reasoningBox->setTitle(ReasoningCaption(value));
        });
    } else {
        reasoningBox->setTitle(QStringLiteral("Рассуждения"));
        reasoning->setVisible(false);
        reasoningUnsupported->setVisible(true);
    }

    // The token limit is the catalogue's max_output, or 4096 when that is 0, and always 2048 for
    // kShortAnswerModel. It is written back to row_ so that OK stores the limit that was used.
    limit_ = row_.max_output != 0 ? row_.max_output : 4096;
    if (row_.model == kShortAnswerModel)
        limit_ = 2048;
    row_.max_output = limit_;
    tokens->setRange(0, limit_);
    // TokenCaption reads 64 tokens or fewer as the default and the full limit as no limit, e.g.
    // with a limit of 2048 a slider at 2048 shows "нет".
    tokens->setValue(row_.tokens);
    tokens->setTickInterval(1000);
    tokens->setPageStep(1000);
    tokensBox->setTitle(TokenCaption(row_.tokens, limit_));
    connect(tokens, &QSlider::valueChanged, this, [this](int value) {
        row_.tokens = value;
        tokensBox->setTitle(TokenCaption(value, limit_));
    });

    // The temperature is kept in hundredths on a 0..200 slider. row_ is rewritten with the rounded
    // value, so saving without moving the slider stores e.g. 0.456 as 0.46.
    const int t = static_cast<int>(std::lround(row_.temperature * 100));
    temperature->setRange(0, 200);
    temperature->setValue(t);
    temperature->setTickInterval(1);
    temperature->setPageStep(1);
    row_.temperature = t / 100.0;
    temperatureBox->setTitle(TemperatureCaption(t));
    connect(temperature, &QSlider::valueChanged, this, [this](int value) {
        row_.temperature = value / 100.0;
        temperatureBox->setTitle(TemperatureCaption(value));
    });

    // top_p uses the same hundredths scale on 0..100.
    const int p = static_cast<int>(std::lround(row_.top_p * 100));
    topP->setRange(0, 100);
    topP->setValue(p);
    topP->setTickInterval(1);
    topP->setPageStep(1);
    row_.top_p = p / 100.0;
    topPBox->setTitle(TopPCaption(p));
    connect(topP, &QSlider::valueChanged, this, [this](int value) {
        row_.top_p = value / 100.0;
        topPBox->setTitle(TopPCaption(value));
    });
}

void DlgModelParameters::OnFavouriteClicked()
{
    favourite->setText(favourite->isChecked() ? QStringLiteral("В Избранном") : QStringLiteral("В Избранное"));
}

QString DlgModelParameters::DataTypesText(const std::string& inputModalities, const std::string& outputModalities)
{
    // The last entry of a list may stand without its ';'.
    auto present = [](const std::string& column, const char* entry) {
        // Appending ';' to both the column and the entry lets the last entry match, e.g.
        // "text;image" becomes "text;image;", which contains "image;".
        return (column + ";").find(std::string(entry) + ";") != std::string::npos;
    };
    auto join = [&](const std::string& column, std::initializer_list<std::pair<const char*, const char*>> names) {
        QStringList parts;
        for (const auto& [entry, caption] : names) {
            if (present(column, entry))
                parts << QString::fromUtf8(caption);
        }
        return parts.join(QStringLiteral(", "));
    };
    // Captions follow the order of these lists rather than the column, and entries not listed are
    // dropped. A side with no known entry gives an empty string around the arrow.
    return join(inputModalities, {{"text", "Текст"},
                                  {"image", "Изображение"},
                                  {"audio", "Аудио"},
                                  {"video", "Видео"},
                                  {"file", "Документ PDF"}})
           + QStringLiteral(" → ")
           + join(outputModalities, {{"text", "Текст"}, {"image", "Изображение"}, {"audio", "Аудио"}});
}

QString DlgModelParameters::ContextText(int context)
{
    if (context == 0)
        return QStringLiteral("неизвестна");
    QString text = QString::number(context);
    // Numbers of one digit get no unit word, e.g. 5 gives "5".
    if (context < 10 && context > -10)
        return text;
    // The Russian plural is chosen from the last two digits: 21 gives "токен", 22 "токена", 111
    // ends in 11 with tens 1 and gives "токенов", 4096 ends in 96 and gives "токенов". A negative
    // number uses its magnitude.
    const int magnitude = context < 0 ? -(context % 100) : context % 100;
    const int last = magnitude % 10;
    const int tens = magnitude / 10;
    if (last == 1 && tens != 1)
        return text + QStringLiteral(" токен");
    if (last >= 2 && last <= 4 && tens != 1)
        return text + QStringLiteral(" токена");
    return text + QStringLiteral(" токенов");
}

QString DlgModelParameters::ReasoningCaption(int level)
{
    // Levels 0..5 match the slider range; any other stored level gets the plain heading.
    switch (level) {
    case 0: return QStringLiteral("Рассуждения: выключены");
    case 1: return QStringLiteral("Уровень рассуждений: минимальный");
    case 2: return QStringLiteral("Уровень: легкие рассуждения");
    case 3: return QStringLiteral("Уровень рассуждений: по умолчанию");
    case 4: return QStringLiteral("Уровень: глубокие рассуждения");
    case 5: return QStringLiteral("Уровень рассуждений: максимальный");
    default: return QStringLiteral("Рассуждения");
    }
}

QString DlgModelParameters::TokenCaption(int tokens, int limit)
{
    if (tokens <= 64)
        return QStringLiteral("Ограничить ответ количеством токенов: по умолчанию");
    if (tokens == limit)
        return QStringLiteral("Ограничение количества токенов в ответе: нет");
    return QStringLiteral("Ограничить ответ количеством токенов: ") + QString::number(tokens);
}

QString DlgModelParameters::TemperatureCaption(int position)
{
    const double value = position / 100.0;
    // Positions up to 10 read as the default: position 10 gives 0.10 < 0.11, while position 11
    // gives "0.11".
    if (value < 0.11)
        return QStringLiteral("Уровень случайности: по умолчанию");
    return QStringLiteral("Уровень случайности: ") + Fixed(value, 2);
}

QString DlgModelParameters::TopPCaption(int position)
{
    const double value = position / 100.0;
    // The same 0.11 threshold as the temperature caption applies to top_p.
    if (value < 0.11)
        return QStringLiteral("Порог вероятности: по умолчанию");
    return QStringLiteral("Порог вероятности: ") + Fixed(value, 2);
}

void DlgModelParameters::accept()
{
    // The check box is hidden and disabled, so this writes back the flag that was loaded.
    row_.included = favourite->isChecked() ? 1 : 0;
    // The note is the only text edit that is not read-only, so it is the only free text taken from
    // the dialog.
    row_.comment = Utf16ToUtf8(note->toPlainText());
    // A row that could not be read is not overwritten with the blank values the dialog opened with.
    if (loaded_)
        updateModelRecord(db_, recordId_, row_);
    // Only when the settings have the chosen-models leaf is its text replaced by this model's id.
    // A row that failed to load never becomes the chosen model.
    if (choose_ && loaded_ && HasChosenModelsLeaf(settings_))
        settings_->SetText(pos::kChosenModels, Utf8ToUtf16(row_.model));
    QDialog::accept();
}

void DlgModelParameters::done(int result)
{
    // closed_ makes only the first call of done save the rectangle.
    if (!closed_) {
        closed_ = true;
        SaveDialogRect(this, settings_, kRectSlot);
    }
    QDialog::done(result);
}

void DlgModelParameters::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only the first show restores the stored rectangle; later shows keep the current geometry.
    if (!placed_) {
        placed_ = true;
        RestoreDialogRect(this, settings_, kRectSlot);
    }
}
