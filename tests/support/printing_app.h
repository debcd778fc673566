#pragma once
// The program started in a temporary profile with the print commands that keep the desktop out (printing_commands.h):
// the fixture of the tests that print and export pages. For the web engine tests, which know the web assets.
#include "support/printing_commands.h"
#include "support/temporary_app.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <memory>

#ifndef QUILLORA_TEST_WEB_ASSETS
#define QUILLORA_TEST_WEB_ASSETS ""
#endif

class PrintingAppTest : public TemporaryAppTest {
protected:
    PrintingAppTest()
        : TemporaryAppTest(QStringLiteral(QUILLORA_TEST_WEB_ASSETS))
    {
    }

    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartPrinting(Options())); }

    // Starts the program with options and the print commands that print into printed.pdf.
    void StartPrinting(AppOptions options)
    {
        options.makeCommands = [this](CVantorelApp& app) {
            auto made = std::make_unique<PrintingCommands>(app);
            commands = made.get();
            return made;
        };
        ASSERT_NO_FATAL_FAILURE(Start(options));
        commands->printFile = root.filePath(QStringLiteral("printed.pdf"));
    }

    bool HaveAssets() const
    {
        return QFileInfo(app->Context().folders.AssetsPath + QStringLiteral("/math/es5/tex-chtml.js")).isFile();
    }

    PrintingCommands* commands = nullptr;
};
