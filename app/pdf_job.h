#pragma once
// The PDF helper's job (quillora-pdf): its own program, so that the program never loads the PDF library.

#include "app/pdf_helper.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class AppWebPage;
class QTimer;
class QVariant;
class QWebEngineView;

// The job inside the helper: a page in a window never put on screen (so that it runs at full pace).
class PdfJob : public QObject {
    Q_OBJECT
public:
    explicit PdfJob(const PdfJobOptions& options, QObject* parent = nullptr);
    ~PdfJob() override;
    void Start();

signals:
    void stageReached(const QString& word);
    // ok: the output file is whole; otherwise cause is one of pdf_job's causes.
    void ended(bool ok, const QString& cause);

private:
    struct Part;
    Part* NewPage(int index, const QString& file, const QString& place);
    void StartSplit();
    void OnShares(const QVariant& shares);
    void StartParts();
    void StartPart(int index);
    void OnLoadFinished(Part& part, bool ok);
    void OnTypesetFinished(Part& part, bool done);
    void OutputWhenReady(Part& part);
    void Print(Part& part);
    void OnPrinted(Part& part, bool ok);
    QString PartFile(int index) const;
    void RemovePartFiles() const;
    void End(bool ok, const QString& cause = {});

    PdfJobOptions options_;
    std::vector<std::unique_ptr<Part>> parts_;
    int count_ = 1; // parts the layout is made in
    std::vector<int> toMake_; // the parts with something to print, in order
    int texChars_ = 0; // of the whole layout, which decides how every part typesets
    int atOnce_ = 1;
    int started_ = 0;
    int running_ = 0;
    int typeset_ = 0; // parts whose formulas are in (or that have none to wait for)
    int finished_ = 0; // parts printed or found empty
    bool loadedAny_ = false;
    bool writingSaid_ = false;
    bool ended_ = false;
};

// The helper's whole run: the job's lines on standard output; 0 once the PDF is whole.
int RunPdfJob(const PdfJobOptions& options);
