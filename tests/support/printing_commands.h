#pragma once
// The program's commands with the desktop left out of printing and export: files are recorded instead of opened,
// and the print dialog is answered at once with the printer set to write a PDF file.
#include "app/app_commands.h"

#include <QDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QStringList>

class PrintingCommands : public AppCommands {
public:
    using AppCommands::AppCommands;
    QStringList opened;
    QString printFile;
    bool acceptPrint = true;
    int dialogs = 0;

    void OpenFile(const QString& path) override { opened.append(path); }
    int RunPrintDialog(QPrintDialog& dialog) override
    {
        ++dialogs;
        dialog.printer()->setOutputFormat(QPrinter::PdfFormat);
        dialog.printer()->setOutputFileName(printFile);
        return acceptPrint ? QDialog::Accepted : QDialog::Rejected;
    }
};
