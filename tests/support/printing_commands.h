#pragma once
// The program's commands with the desktop left out of printing and export: files are recorded instead of opened,
// and the print dialog is answered at once with the printer set to write a PDF file, or with a print queue.
#include "app/app_commands.h"
#include "app/print_flow.h"

#include <QDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <utility>

class PrintingCommands : public AppCommands {
public:
    using AppCommands::AppCommands;
    using AppCommands::PrintFlowOf;
    QStringList opened;
    QString printFile;
    // When set, the dialog chose this print queue (the printer's other settings as the dialog left them, read as
    // the program reads them): a machine without a print system has no queue the printer could be set to.
    QString paperQueue;
    bool acceptPrint = true;
    int dialogs = 0;
    // Runs inside the print dialog, before it is answered.
    std::function<void()> onPrintDialog;
    // The program's own opening of exported files, with a desktop that opens nothing.
    bool desktopOpensNothing = false;
    QList<std::pair<QString, QString>> warnings; // caption, text
    QList<std::pair<QString, QString>> errors; // caption, text (stop icon)
    // The save dialog: what it was asked for, and the file it answers.
    QStringList saveDialogNames;
    QString saveAs;

    void OpenFile(const QString& path) override
    {
        opened.append(path);
        if (desktopOpensNothing)
            AppCommands::OpenFile(path);
    }
    bool OpenWithDesktop(const QUrl&, std::function<void(const QString&)>) override { return !desktopOpensNothing; }
    void ShowWarning(const QString& caption, const QString& text) override { warnings.append({caption, text}); }
    void ShowError(const QString& caption, const QString& text) override { errors.append({caption, text}); }
    int RunPrintDialog(QPrintDialog& dialog) override
    {
        ++dialogs;
        if (onPrintDialog)
            onPrintDialog();
        dialog.printer()->setOutputFormat(QPrinter::PdfFormat);
        dialog.printer()->setOutputFileName(printFile);
        return acceptPrint ? QDialog::Accepted : QDialog::Rejected;
    }
    PaperOrder PaperOrderFor(const QPrinter& printer) override
    {
        if (paperQueue.isEmpty())
            return AppCommands::PaperOrderFor(printer);
        PaperOrder order = AppCommands::PaperOrderFor(printer);
        order.toFile = false;
        order.file.clear();
        order.queue = paperQueue;
        return order;
    }
    QString ChooseSaveFile(QWidget*, const QString& name, const QStringList&, int, const QString&) override
    {
        saveDialogNames.append(name);
        return saveAs;
    }
};
