/*
 * Exercises DlgModelParameters, the dialog that shows one row of the models table and edits its
 * sliders, note and favourite state. The static caption helpers are checked on their own. Each
 * fixture test stores a row with AddModel, opens the dialog on that id, and reads the row back
 * with Read after accept or cancel. The fourth constructor argument turns on choose mode, in which
 * OK also rewrites the chosen-models position of the settings store. Other tests cover the
 * fallbacks for absent limits and reasoning support, missing or unreadable rows, and the
 * remembered window width.
 */
#include "dialogs/dlg_model_parameters.h"

#include "core/settings_positions.h"
#include "test_dlg_fixture.h"
#include "support/captured_notifier.h"

#include <QScreen>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>

namespace {

// A fully filled row. Tests copy it, change only the fields they care about and compare whole
// rows, so any field the dialog alters unexpectedly fails the comparison.
ModelRow Sample()
{
    ModelRow m;
    m.model = "anthropic/claude-sonnet-4";
    m.included = 1;
    m.name = "Claude Sonnet 4";
    m.prename = "Anthropic";
    m.description_ru = "Модель для сложных задач";
    m.context = 200000;
    m.max_output = 64000;
    m.input_price = 0.000285;
    m.output_price = 0.001425;
    m.input_modalities = "text;image;file;";
    m.output_modalities = "text;";
    m.supported_parameters = "reasoning;temperature;top_p";
    m.tokens = 16000;
    m.temperature = 0.29;
    m.top_p = 0.9;
    m.comment = "старая заметка";
    m.level_reasoning = 4;
    return m;
}

} // namespace

class DlgModelParametersTest : public ModelDialogTest { };

// The word follows Russian agreement with the last digits: 21 and 101 end in 1 and take the
// singular, 22 and 1024 end in 2–4 and take the second form, and 11, 12, 111, 4096 and 200000 take
// the plural. 0 reads as unknown and 7 is the bare number.
TEST(DlgModelParametersText, ContextWordAgreesWithTheNumber)
{
    const struct {
        int context;
        const char* text;
    } cases[] = {
        {0, "неизвестна"},      {7, "7"},
        {21, "21 токен"},       {11, "11 токенов"},
        {22, "22 токена"},      {12, "12 токенов"},
        {4096, "4096 токенов"}, {101, "101 токен"},
        {111, "111 токенов"},   {200000, "200000 токенов"},
        {1024, "1024 токена"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DlgModelParameters::ContextText(c.context), QString::fromUtf8(c.text)) << c.context;
}

// Types always come out in one fixed order (text, image, audio, video, PDF document), whatever
// order the stored list uses. With nothing recognised on either side, only the arrow with its
// spaces is left.
TEST(DlgModelParametersText, DataTypesJoinPresentEntriesAroundTheArrow)
{
    EXPECT_EQ(DlgModelParameters::DataTypesText("text;image;", "image;"),
              QStringLiteral("Текст, Изображение → Изображение"));
    EXPECT_EQ(DlgModelParameters::DataTypesText("file;video;audio;image;text;", "audio;text;"),
              QStringLiteral("Текст, Изображение, Аудио, Видео, Документ PDF → Текст, Аудио"));
    // The last entry of a list is found without its separator; a longer name is not a shorter one.
    EXPECT_EQ(DlgModelParameters::DataTypesText("text;image", "text"), QStringLiteral("Текст, Изображение → Текст"));
    EXPECT_EQ(DlgModelParameters::DataTypesText("", "texts;"), QStringLiteral(" → "));
}

// Thresholds taken from these cases: a token value of 64 reads as the default and one equal to the
// maximum as no limit. Temperature and top-p sliders hold hundredths, so 11 shows 0.11 and 10
// shows the default. Reasoning runs from 0 (off) to 5 (maximal), and 6 falls back to the plain
// title.
TEST(DlgModelParametersText, SliderCaptions)
{
    EXPECT_EQ(DlgModelParameters::TokenCaption(64, 4096),
              QStringLiteral("Ограничить ответ количеством токенов: по умолчанию"));
    EXPECT_EQ(DlgModelParameters::TokenCaption(65, 4096), QStringLiteral("Ограничить ответ количеством токенов: 65"));
    EXPECT_EQ(DlgModelParameters::TokenCaption(4096, 4096),
              QStringLiteral("Ограничение количества токенов в ответе: нет"));
    EXPECT_EQ(DlgModelParameters::TemperatureCaption(10), QStringLiteral("Уровень случайности: по умолчанию"));
    EXPECT_EQ(DlgModelParameters::TemperatureCaption(11), QStringLiteral("Уровень случайности: 0.11"));
    EXPECT_EQ(DlgModelParameters::TemperatureCaption(200), QStringLiteral("Уровень случайности: 2.00"));
    EXPECT_EQ(DlgModelParameters::TopPCaption(10), QStringLiteral("Порог вероятности: по умолчанию"));
    EXPECT_EQ(DlgModelParameters::TopPCaption(95), QStringLiteral("Порог вероятности: 0.95"));
    EXPECT_EQ(DlgModelParameters::ReasoningCaption(0), QStringLiteral("Рассуждения: выключены"));
    EXPECT_EQ(DlgModelParameters::ReasoningCaption(5), QStringLiteral("Уровень рассуждений: максимальный"));
    EXPECT_EQ(DlgModelParameters::ReasoningCaption(6), QStringLiteral("Рассуждения"));
}

TEST_F(DlgModelParametersTest, OpensWithTheRowAndOkWithoutChangesKeepsIt)
{
    const ModelRow stored = Sample();
    AddModel(5, stored);
    settings->SetText(pos::kChosenModels, QStringLiteral("a/one;b/two"));

    DlgModelParameters dlg(db, settings.get(), 5, false);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Параметры модели ИИ"));
    // The title joins prename and name with a colon; a later test shows the prefix vanishes when
    // prename is empty.
    EXPECT_EQ(dlg.title->text(), QStringLiteral("Anthropic: Claude Sonnet 4"));
    EXPECT_EQ(dlg.okButton->text(), QStringLiteral("OK"));
    EXPECT_EQ(dlg.description->toPlainText(), QStringLiteral("Модель для сложных задач"));
    // The stored "text;image;file;" becomes three types, with file shown as a PDF document.
    EXPECT_EQ(dlg.dataTypes->text(), QStringLiteral("Текст, Изображение, Документ PDF → Текст"));
    // Prices print with seven decimals, so 0.000285 becomes 0.0002850.
    EXPECT_EQ(dlg.prices->text(), QStringLiteral("0.0002850 → 0.0014250"));
    EXPECT_EQ(dlg.contextSize->text(), QStringLiteral("200000 токенов"));
    // included = 1 ticks the box, and the box is disabled here while ticked.
    EXPECT_TRUE(dlg.favourite->isChecked());
    EXPECT_EQ(dlg.favourite->text(), QStringLiteral("В Избранном"));
    EXPECT_FALSE(dlg.favourite->isEnabled());
    // Level 4 gives the "deep reasoning" title.
    EXPECT_EQ(dlg.reasoning->value(), 4);
    EXPECT_EQ(dlg.reasoningBox->title(), QStringLiteral("Уровень: глубокие рассуждения"));
    // The token slider's maximum is the row's max_output, 64000, and its value is the stored
    // tokens.
    EXPECT_EQ(dlg.tokens->maximum(), 64000);
    EXPECT_EQ(dlg.tokens->value(), 16000);
    // Fractions map to hundredths on the sliders: temperature 0.29 becomes 29 and top_p 0.9
    // becomes 90.
    EXPECT_EQ(dlg.temperature->value(), 29);
    EXPECT_EQ(dlg.topP->value(), 90);

    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // Accepting unchanged controls must round-trip every field exactly, including the doubles
    // converted through the sliders.
    EXPECT_EQ(Read(5), stored);
    // Not in choose mode: the chosen models stay.
    EXPECT_EQ(settings->Text(pos::kChosenModels), QStringLiteral("a/one;b/two"));
}

TEST_F(DlgModelParametersTest, SlidersAndNoteReachTheRowOnOk)
{
    AddModel(5, Sample());
    DlgModelParameters dlg(db, settings.get(), 5, false);
    // Setting the maximum and then 50 shows the caption follow the slider at both ends; only the
    // last value, 50, reaches the row.
    dlg.tokens->setValue(64000);
    EXPECT_EQ(dlg.tokensBox->title(), QStringLiteral("Ограничение количества токенов в ответе: нет"));
    dlg.tokens->setValue(50);
    EXPECT_EQ(dlg.tokensBox->title(), QStringLiteral("Ограничить ответ количеством токенов: по умолчанию"));
    dlg.temperature->setValue(135);
    EXPECT_EQ(dlg.temperatureBox->title(), QStringLiteral("Уровень случайности: 1.35"));
    dlg.topP->setValue(5);
    dlg.reasoning->setValue(0);
    EXPECT_EQ(dlg.reasoningBox->title(), QStringLiteral("Рассуждения: выключены"));
    dlg.note->setPlainText(QStringLiteral("новая заметка"));
    dlg.accept();

    // The expected row converts the sliders back (135 to 1.35, 5 to 0.05), while tokens stores 50
    // as is even though its caption read "default".
    ModelRow expected = Sample();
    expected.tokens = 50;
    expected.temperature = 1.35;
    expected.top_p = 0.05;
    expected.level_reasoning = 0;
    expected.comment = "новая заметка";
    EXPECT_EQ(Read(5), expected);
}

TEST_F(DlgModelParametersTest, CancelWritesNothing)
{
    AddModel(5, Sample());
    // Choose mode is on, so the empty chosen-models check below shows that cancel skips that write
    // as well as the row.
    DlgModelParameters dlg(db, settings.get(), 5, true);
    dlg.tokens->setValue(100);
    dlg.note->setPlainText(QStringLiteral("не сохранять"));
    dlg.cancelButton->click();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(Read(5), Sample());
    EXPECT_EQ(settings->Text(pos::kChosenModels), QString());
}

TEST_F(DlgModelParametersTest, WithoutReasoningAndOutputLimitTheDefaultsApply)
{
    // Each change removes a source the dialog otherwise reads: no "reasoning" in
    // supported_parameters, zero limits and context, not included, and an empty prename.
    ModelRow m = Sample();
    m.supported_parameters = "temperature;top_p";
    m.level_reasoning = 2;
    m.max_output = 0;
    m.tokens = 0;
    m.context = 0;
    m.included = 0;
    m.prename.clear();
    AddModel(9, m);

    DlgModelParameters dlg(db, settings.get(), 9, false);
    EXPECT_EQ(dlg.title->text(), QStringLiteral("Claude Sonnet 4"));
    // Without reasoning support the slider is hidden and a replacement label shows, while the box
    // title falls back to the plain word.
    EXPECT_TRUE(dlg.reasoning->isHidden());
    EXPECT_FALSE(dlg.reasoningUnsupported->isHidden());
    EXPECT_EQ(dlg.reasoningBox->title(), QStringLiteral("Рассуждения"));
    EXPECT_EQ(dlg.contextSize->text(), QStringLiteral("неизвестна"));
    // With max_output 0 the slider maximum falls back to 4096, and accept writes that 4096 into
    // max_output.
    EXPECT_EQ(dlg.tokens->maximum(), 4096);
    EXPECT_FALSE(dlg.favourite->isChecked());
    EXPECT_EQ(dlg.favourite->text(), QStringLiteral("В Избранное"));
    dlg.accept();

    const ModelRow stored = Read(9);
    EXPECT_EQ(stored.max_output, 4096);
    // The hidden reasoning level keeps its stored 2 instead of taking a slider value.
    EXPECT_EQ(stored.level_reasoning, 2);
    EXPECT_EQ(stored.included, 0);
    // included() reports the favourite state after accept, here the unchanged 0.
    EXPECT_EQ(dlg.included(), 0);
}

TEST_F(DlgModelParametersTest, TheShortAnswerModelIsLimitedTo2048)
{
    ModelRow m = Sample();
    // This model id caps the slider at 2048 whatever max_output says (64000 from the sample), and
    // OK stores that cap.
    m.model = DlgModelParameters::kShortAnswerModel;
    m.tokens = 1000;
    AddModel(3, m);
    EXPECT_EQ(std::string(DlgModelParameters::kShortAnswerModel).size(), 24u);
    DlgModelParameters dlg(db, settings.get(), 3, false);
    EXPECT_EQ(dlg.tokens->maximum(), 2048);
    dlg.accept();
    EXPECT_EQ(Read(3).max_output, 2048);
}

TEST_F(DlgModelParametersTest, ChooseModeMakesThisModelTheOnlyChosenOne)
{
    AddModel(5, Sample());
    settings->SetText(pos::kChosenModels, QStringLiteral("a/one;b/two"));
    DlgModelParameters dlg(db, settings.get(), 5, true);
    EXPECT_EQ(dlg.okButton->text(), QStringLiteral("Запрос"));
    // Clicking OK goes through the button's connection, and it leaves exactly this row's model id
    // as the whole list.
    dlg.okButton->click();
    EXPECT_EQ(settings->Text(pos::kChosenModels), QStringLiteral("anthropic/claude-sonnet-4"));

    // A store without the position is left alone.
    SettingsTree empty;
    // A default-constructed SettingsTree has no chosen-models position, and choose-mode accept
    // must not create one.
    DlgModelParameters bare(db, &empty, 5, true);
    bare.accept();
    EXPECT_FALSE(empty.Has(pos::kChosenModels));
}

TEST_F(DlgModelParametersTest, AMissingRowOpensAsDeletedAndOkChangesNothing)
{
    AddModel(5, Sample());
    // Id 77 was never added, so the dialog shows the "[deleted]" title and accept leaves the one
    // real row untouched.
    DlgModelParameters dlg(db, settings.get(), 77, false);
    EXPECT_EQ(dlg.title->text(), QStringLiteral("[deleted]"));
    dlg.accept();
    EXPECT_EQ(Read(5), Sample());
}

TEST_F(DlgModelParametersTest, AnUnreadableRowIsNotOverwrittenWithBlanks)
{
    AddModel(5, Sample());
    CapturedNotifier notes;
    // Renaming the table makes every query on "models" fail while keeping the data for the later
    // comparison.
    ASSERT_EQ(sqlite3_exec(db.handle(), "ALTER TABLE models RENAME TO models_moved;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    {
        // The inner scope destroys the dialog before the table is renamed back.
        DlgModelParameters dlg(db, settings.get(), 5, true);
        // The failed read is reported through the notifier that CapturedNotifier records.
        EXPECT_FALSE(notes.messages().isEmpty());
        // Even in choose mode, accept after a failed read writes neither blank fields nor the
        // chosen-models list; the last two checks confirm both.
        dlg.accept();
    }
    ASSERT_EQ(sqlite3_exec(db.handle(), "ALTER TABLE models_moved RENAME TO models;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(Read(5), Sample());
    EXPECT_EQ(settings->Text(pos::kChosenModels), QString());
}

TEST_F(DlgModelParametersTest, WindowRectangleIsRememberedInSlot7)
{
    AddModel(5, Sample());
    {
        DlgModelParameters dlg(db, settings.get(), 5, false);
        dlg.show();
        // Growing the shown dialog gives a width different from the default, and reject followed
        // by the end of scope is enough to store it.
        dlg.resize(dlg.width() + 120, dlg.height() + 60);
        dlg.reject();
    }
    EXPECT_GT(settings->Int("s1.g3.p0.leaf.int3"), 0);
    DlgModelParameters again(db, settings.get(), 5, false);
    again.show();
    // Fitted to the screen it opens on (the test screen may be narrower), never below its minimum.
    const int stored = static_cast<int>(settings->Int("s1.g3.p0.leaf.int3"));
    // Worked bounds: a stored width of 900 on a screen 800 wide opens at 800, unless the minimum
    // width is larger, in which case the minimum wins.
    const int expected = std::max(std::min(stored, again.screen()->availableGeometry().width()), again.minimumWidth());
    EXPECT_EQ(again.frameGeometry().width(), expected);
}
